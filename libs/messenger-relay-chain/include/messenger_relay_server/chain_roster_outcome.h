// What one fetch of the chain roster came to: a verified roster or why there is none, how the
// roster was admitted, and the anchor the answer named. Handed from the fetch to the roster
// memory and then to the membership decision. A plain copyable value; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <variant>

#include "messenger_relay_server/chain_roster_error.h"
#include "messenger_relay_server/roster_file.h"

namespace messenger_relay_server::chain_roster {

// How a verified roster was admitted: against a final anchor, by the unanchored window without
// an anchor check, or otherwise (an error verdict, or a roster the roster memory stood in with).
enum class Acceptance : uint8_t { Anchored, Window, Other };

using Verdict = std::variant<membership::VerifiedRoster, ChainRosterError>;

struct ChainRosterOutcome {
  // The projection's snapshot height, or the boundary height; none when no answer was judged.
  std::optional<int64_t> snapshot_height;
  Verdict verdict;
  Acceptance acceptance = Acceptance::Other;
  // The answer's anchor root (merkle_root_internal), when it was 32 bytes of hex, whatever the
  // verdict; with the anchor's roster epoch (0 without an anchor).
  std::optional<std::array<uint8_t, 32>> anchor_root;
  uint32_t anchor_epoch = 0;

  const membership::VerifiedRoster* roster() const {
    return std::get_if<membership::VerifiedRoster>(&verdict);
  }
  const ChainRosterError* error() const { return std::get_if<ChainRosterError>(&verdict); }
  bool operator==(const ChainRosterOutcome&) const = default;
};

// An outcome without an answer: the error, no height, acceptance other.
ChainRosterOutcome failed_outcome(ChainRosterError error);

}  // namespace messenger_relay_server::chain_roster
