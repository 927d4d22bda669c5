/*
 * Chooses which signed relay list to adopt when several sources hand over copies, and derives
 * entry points from the list already stored. A tally checks each offered body against the pinned
 * root, keeps only the newest rank of epoch and version, and groups its byte-identical copies. All
 * offers must come before the adoption, which passes the largest group's body to the coordinator
 * and then stores how many copies agreed. The root, time and epoch floor are fixed when the tally
 * is built, so every offer is judged alike.
 */
#include "messenger_app/first_contact/relay_list_adoption.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "base/canonical.h"
#include "base/log.h"
#include "core_crypto/digest.h"
#include "json/codec.h"
#include "messenger_app/relay_coordinator/relay_list_ingest.h"
#include "messenger_app/relay_coordinator/relay_settings.h"
#include "messenger_app/swarm_routing/relay_list_store.h"
#include "messenger_registration/relays.h"
#include "messenger_store/kv.h"

namespace messenger_app::first_contact {

using messenger_registration::relays::SignedRelayListV2;
using relay_coordinator::SyncOutcome;

namespace {

struct Candidate {
  uint64_t epoch;
  uint32_t version;
  size_t endpoints;
};

// Saturates instead of wrapping: 70,000 becomes 65,535, where a bare cast would give 4,464.
uint16_t capped(size_t count) {
  return uint16_t(std::min<size_t>(count, std::numeric_limits<uint16_t>::max()));
}

// A body that does not parse and one that fails verification both come back empty, so callers
// cannot tell the two apart.
std::optional<Candidate> verified_candidate(base::ByteView body,
                                            const swarm_routing::Ed25519Key& root,
                                            std::string_view network, int64_t now, uint64_t floor) {
  auto list = wire_json::from_json<SignedRelayListV2>(body);
  if (!list) return std::nullopt;
  auto endpoints = list->verify(root, network, now, floor);
  if (!endpoints) return std::nullopt;
  return Candidate{list->epoch, list->list.version, endpoints->size()};
}

// The order and widths of these fields are the stored format, so a reader has to take them in the
// same sequence. The endpoint count is not part of the record.
base::Bytes confirmations_of(const ListAdoption::Adopted& adopted) {
  base::CanonicalWriter out;
  out.u64(adopted.epoch)
      .u32(adopted.version)
      .u16(adopted.agreeing)
      .u16(adopted.verified)
      .u8(adopted.split ? 1 : 0);
  return out.take();
}

}  // namespace

std::vector<std::string> entry_points(messenger_store::EncryptedDb& db, int64_t now) {
  std::vector<std::string> out;
  auto endpoints = swarm_routing::verified_relay_list_v2_now(db, now);
  if (!endpoints) return out;
  for (const auto& endpoint : *endpoints) {
    std::string_view base = endpoint.https;
    while (base.ends_with('/')) base.remove_suffix(1);
    // Compared after the slashes are trimmed, so "host/" and "host" yield one entry at the
    // position of the first. An endpoint made only of slashes is dropped.
    if (base.empty() || std::ranges::find(out, base) != out.end()) continue;
    out.emplace_back(base);
  }
  return out;
}

RelayListTally::RelayListTally(messenger_store::EncryptedDb& db, std::string_view network,
                               int64_t now)
    : db_(db), network_(network), now_(now) {
  root_ = swarm_routing::pinned_root(db);
  // Without a root the floor and the held list stay unset, every offer is turned away, and the
  // adoption answers NoPinnedRoot.
  if (!root_) return;
  floor_ = swarm_routing::stored_epoch(db);
  if (auto stored = swarm_routing::stored_v2_json(db)) {
    base::Bytes body = base::to_bytes(*stored);
    // The held list must pass the same check as an offered one. It is only remembered here and
    // counts as a copy once offer_held is called.
    if (verified_candidate(body, *root_, network_, now_, floor_)) held_ = std::move(body);
  }
}

std::optional<RelayListTally::Digest> RelayListTally::offer(base::Bytes body) {
  if (!root_) return std::nullopt;
  auto candidate = verified_candidate(body, *root_, network_, now_, floor_);
  if (!candidate) return std::nullopt;
  // Hashed before the body is moved into a group below.
  const Digest digest = core_crypto::digest::sha256(body);
  ++verified_;
  const std::pair<uint64_t, uint32_t> rank{candidate->epoch, candidate->version};
  // An older list still counts as verified and returns its digest, but joins no group. Offers of
  // versions 1, 2 and 2 in one epoch end with three verified and two agreeing.
  if (newest_ && rank < *newest_) return digest;
  if (!newest_ || *newest_ < rank) {
    newest_ = rank;
    // A newer rank discards the groups of the older one, so all groups left share the rank in
    // newest_.
    groups_.clear();
  }
  auto group = std::ranges::find_if(groups_, [&](const Group& g) { return g.digest == digest; });
  if (group == groups_.end()) {
    // Starts at zero copies because the increment below counts this one too.
    groups_.push_back({digest, std::move(body), 0, candidate->endpoints});
    group = groups_.end() - 1;
  }
  ++group->copies;
  return digest;
}

std::optional<RelayListTally::Digest> RelayListTally::offer_held() {
  if (!held_) return std::nullopt;
  return offer(*held_);
}

// Empty both when nothing has verified and when the newest rank exists in differing bodies.
std::optional<RelayListTally::Digest> RelayListTally::sole_newest() const {
  if (groups_.size() != 1) return std::nullopt;
  return groups_.front().digest;
}

ListAdoption RelayListTally::adopt() {
  if (!root_) return {ListAdoption::Refusal::NoPinnedRoot};
  if (groups_.empty()) return {ListAdoption::Refusal::NothingVerified};
  // The first copy whose group of byte-identical copies is the largest; a later group must be
  // strictly larger to win.
  const Group* adopted = &groups_.front();
  // With copies of 2, 3 and 3 the second group wins, as the third only ties with it.
  for (const Group& group : groups_) {
    if (group.copies > adopted->copies) adopted = &group;
  }

  relay_coordinator::RelaySettings settings{.network = network_};
  SyncOutcome outcome = relay_coordinator::ingest_relay_list(db_, adopted->body, settings, now_);
  // UpToDate counts as success, because the coordinator then already has a list it considers
  // current.
  if (outcome != SyncOutcome::Updated && outcome != SyncOutcome::UpToDate)
    return {ListAdoption::Refusal::NotStored};

  // newest_ is set whenever a group exists, so it can be read after the check for empty groups
  // above.
  ListAdoption::Adopted answer{.epoch = newest_->first,
                               .endpoints = adopted->endpoints,
                               .version = newest_->second,
                               .agreeing = capped(adopted->copies),
                               .verified = capped(verified_),
                               .split = groups_.size() > 1};
  // The coordinator has stored the list by now: answering anything but Adopted would have the
  // refresh hand another body to the coordinator over the one just stored.
  auto written = messenger_store::put_blob(db_, kConfirmationsKey, confirmations_of(answer));
  if (!written) {
    base::diag("lan", "relay list epoch " + std::to_string(answer.epoch) + " version " +
                          std::to_string(answer.version) +
                          " adopted, but its confirmations were not stored: " +
                          messenger_store::display(written.error()));
  }
  return {answer};
}

ListAdoption adopt_best_of(messenger_store::EncryptedDb& db, std::span<const base::Bytes> bodies,
                           std::string_view network, int64_t now) {
  RelayListTally tally(db, network, now);
  // The returned digests are not needed here; a body that fails verification simply adds no copy.
  // The held list takes no part in this path.
  for (const base::Bytes& body : bodies) tally.offer(body);
  return tally.adopt();
}

}  // namespace messenger_app::first_contact
