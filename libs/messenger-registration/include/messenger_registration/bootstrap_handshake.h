// The chain-first bootstrap handshake: before a profile holds a verified relay list, the relays
// that serve a mailbox are found from the chain. Independent sources must agree on the roster,
// every offered relay's signed descriptor must check out (against its on-chain anchor when it
// has one) and carry a chain-derived placement, and the mailbox is placed on five distinct
// relays by rendezvous hashing over the placements. The first relay refused ends it: there is
// no partial swarm. Pure functions (the chain height is an argument); plain values; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "messenger_registration/bootstrap.h"
#include "messenger_registration/descriptor.h"
#include "messenger_registration/mailbox_pair.h"
#include "messenger_registration/relays.h"

namespace messenger_registration::bootstrap_handshake {

using Hash32 = std::array<uint8_t, 32>;

struct HandshakeRefusal {
  struct RosterNotAccepted {
    bootstrap::AgreementError error;
    bool operator==(const RosterNotAccepted&) const = default;
  };
  struct DescriptorRefused {
    std::string relay;
    descriptor::DescriptorError error;
    bool operator==(const DescriptorRefused&) const = default;
  };
  struct DescriptorExpired {
    std::string relay;
    uint32_t valid_until_height;
    uint64_t height;
    bool operator==(const DescriptorExpired&) const = default;
  };
  struct NoPlacement {
    std::string relay;
    bool operator==(const NoPlacement&) const = default;
  };
  struct NoValidUntil {
    std::string relay;
    bool operator==(const NoValidUntil&) const = default;
  };
  struct ForeignDescriptor {
    std::string relay;   // of the descriptor
    std::string member;  // the roster member's relay id
    bool operator==(const ForeignDescriptor&) const = default;
  };
  struct TooFewRelays {
    size_t accepted;  // distinct relays
    size_t needed;
    bool operator==(const TooFewRelays&) const = default;
  };
  std::variant<RosterNotAccepted, DescriptorRefused, DescriptorExpired, NoPlacement, NoValidUntil,
               ForeignDescriptor, TooFewRelays>
      value;
  bool operator==(const HandshakeRefusal&) const = default;
};

// The user's text; a relay is named by the lower-case hex of its key.
std::string display(const HandshakeRefusal& refusal);

// One offered relay: its descriptor, the anchor of its on-chain TREP record when there is one,
// and its placement on the chain roster.
struct RelayEntry {
  descriptor::SignedRelayDescriptor descriptor;
  std::optional<descriptor::DescriptorAnchor> anchor;
  std::optional<Hash32> placement_id;

  // The descriptor of the roster member `member` (its relay id and placement are read);
  // ForeignDescriptor unless the descriptor's key is the member's relay id.
  static base::Result<RelayEntry, HandshakeRefusal> from_roster_member(
      descriptor::SignedRelayDescriptor descriptor, const relays::PlacedRosterMember& member,
      std::optional<descriptor::DescriptorAnchor> anchor);

  bool operator==(const RelayEntry&) const = default;
};

struct HandshakeOutcome {
  std::vector<std::string> sources;  // every claim's, in claim order
  uint64_t roster_epoch = 0;
  Hash32 roster_root{};
  uint64_t snapshot_height = 0;
  std::vector<mailbox_pair::RelayPlacement> swarm;  // five, highest score first
  bool operator==(const HandshakeOutcome&) const = default;
};

// The claims must agree (two sources at least); each relay in order is judged at `height`
// (descriptors with an anchor at most at 2^32 - 1). A relay offered more than once counts once.
// The swarm is placed with `chain_id` and `mailbox`.
base::Result<HandshakeOutcome, HandshakeRefusal> handshake(
    std::span<const bootstrap::RosterClaim> claims, std::span<const RelayEntry> relays,
    uint64_t height, std::string_view chain_id, std::string_view mailbox);

}  // namespace messenger_registration::bootstrap_handshake
