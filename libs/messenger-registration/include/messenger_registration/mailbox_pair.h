// The mailboxes two contacts share: pair mailboxes named from their pair root, renamed every
// 10,080 blocks, the plans that say where a device sends and listens for one contact, and the
// placement of the chain-first handshake's mailbox on relays. Pure functions; plain values; any
// thread. Pair keys are secrets and wiped when dropped.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/secret.h"

namespace messenger_registration::mailbox_pair {

inline constexpr uint64_t kPairEpochBlocks = 10'080;

using PairRoot = std::span<const uint8_t, 32>;
using PairKey = base::Secret<32>;

// The pair epoch of a block height.
constexpr uint64_t pair_epoch(uint64_t height) { return height / kPairEpochBlocks; }

PairKey pair_key(PairRoot pair_root);
// 64 lower-case hex characters.
std::string pair_mailbox(const PairKey& key, uint64_t epoch);
// The mailbox of the height's epoch, then, from height 10,080 on, the previous epoch's.
std::vector<std::string> listen_mailboxes(const PairKey& key, uint64_t height);

struct MailboxPlan {
  std::string send_mailbox;
  std::vector<std::string> listen_mailboxes;
  // False for a first-contact plan: the sender then writes to the mailbox it already knows for
  // the contact, not to send_mailbox.
  bool pair = false;

  static MailboxPlan first_contact(std::span<const uint8_t, 32> identity_pubkey);
  static MailboxPlan for_pair(PairRoot pair_root, uint64_t height);
  // While two pair roots race: listens on both, sends on the first.
  static MailboxPlan for_pair_during_race(PairRoot first, PairRoot second, uint64_t height);

  bool operator==(const MailboxPlan&) const = default;
};

// One candidate relay of the chain-first handshake.
struct RelayPlacement {
  base::Bytes relay_id;
  std::array<uint8_t, 32> placement_id{};
  bool operator==(const RelayPlacement&) const = default;
};

// The five best candidates (all when fewer), highest score first, equal scores in input order;
// each scored as swarm::score(first, placement_id, second). No cap, nothing dropped. The
// pointers point into `candidates`.
std::vector<const RelayPlacement*> swarm_by_placement(std::string_view first,
                                                      std::string_view second,
                                                      std::span<const RelayPlacement> candidates);

}  // namespace messenger_registration::mailbox_pair
