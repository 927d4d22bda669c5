/*
 * Works out which mailboxes a client posts to and listens on, and which relays hold one. First
 * contact uses a fixed name derived from the identity, while a pair uses names derived from its
 * shared root that change with the epoch of the chain height. swarm_by_placement then ranks relays
 * for a mailbox by score.
 */
#include "messenger_registration/mailbox_pair.h"

#include <algorithm>

#include "base/encoding.h"
#include "core_crypto/root_kdf.h"
#include "messenger_registration/mailbox_id.h"
#include "messenger_registration/swarm.h"

namespace messenger_registration::mailbox_pair {

PairKey pair_key(PairRoot pair_root) {
  return core_crypto::root_kdf::derive_pair_mailbox_key(pair_root);
}

std::string pair_mailbox(const PairKey& key, uint64_t epoch) {
  return base::to_hex(core_crypto::root_kdf::derive_pair_mailbox(key.view(), epoch));
}

std::vector<std::string> listen_mailboxes(const PairKey& key, uint64_t height) {
  uint64_t epoch = pair_epoch(height);
  std::vector<std::string> names{pair_mailbox(key, epoch)};
  // The previous epoch stays in the list so that messages posted just before a change are still
  // found. Epoch 7 gives the names for 7 and 6; epoch 0 has no predecessor, and subtracting would
  // wrap.
  if (epoch > 0) names.push_back(pair_mailbox(key, epoch - 1));
  return names;
}

MailboxPlan MailboxPlan::first_contact(std::span<const uint8_t, 32> identity_pubkey) {
  auto name = mailbox_id::derive_mailbox_id(identity_pubkey);
  return MailboxPlan{name, {name}, false};
}

MailboxPlan MailboxPlan::for_pair(PairRoot pair_root, uint64_t height) {
  auto key = pair_key(pair_root);
  return MailboxPlan{pair_mailbox(key, pair_epoch(height)),
                     mailbox_pair::listen_mailboxes(key, height), true};
}

// Posts to the first root's mailbox but listens on those of both, so the order of the arguments
// matters. In epoch 7 the list holds first 7, first 6, second 7, second 6.
MailboxPlan MailboxPlan::for_pair_during_race(PairRoot first, PairRoot second, uint64_t height) {
  auto plan = for_pair(first, height);
  auto more = mailbox_pair::listen_mailboxes(pair_key(second), height);
  plan.listen_mailboxes.insert(plan.listen_mailboxes.end(), more.begin(), more.end());
  return plan;
}

// The result points into `candidates`, which must outlive it. Fewer candidates than the swarm size
// give a shorter result, not an error.
std::vector<const RelayPlacement*> swarm_by_placement(std::string_view first,
                                                      std::string_view second,
                                                      std::span<const RelayPlacement> candidates) {
  std::vector<std::pair<swarm::Score, const RelayPlacement*>> ranked;
  for (const auto& candidate : candidates) {
    ranked.emplace_back(
        swarm::score(base::as_bytes(first), candidate.placement_id, base::as_bytes(second)),
        &candidate);
  }
  // Highest score first; equal scores keep the order in which the candidates were given.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<const RelayPlacement*> chosen;
  for (size_t i = 0; i < ranked.size() && i < swarm::kSwarmSize; ++i) {
    chosen.push_back(ranked[i].second);
  }
  return chosen;
}

}  // namespace messenger_registration::mailbox_pair
