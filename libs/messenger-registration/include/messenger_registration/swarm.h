// Which relays of a list serve a mailbox: rendezvous (highest-random-weight) hashing of each
// candidate against the chain and the mailbox, so that every device arrives at the same swarm
// of up to five without talking to anyone, with a cap of two members per operator, hosting
// provider and location while others are available. Pure functions; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "messenger_registration/relays.h"

namespace messenger_registration::swarm {

inline constexpr size_t kSwarmSize = 5;
inline constexpr size_t kDiversityCap = 2;

// Compared as a big-endian number; higher wins.
using Score = std::array<uint8_t, 32>;

// BLAKE3 of "Tavrin/swarm/hrw/v1", then chain id, mailbox and key, each behind a u32 length:
// note that the hash takes the mailbox before the key.
Score score(base::ByteView chain_id, base::ByteView key, base::ByteView mailbox);

// Up to five candidates with a relay key, by score: the greedy choices under the diversity cap
// first, then the best of the rest. The key is the placement_id when `by_placement` (what every
// caller passes), else the relay_pubkey. The pointers point into `candidates`.
std::vector<const relays::RelayEndpoint*> swarm_for_mailbox_scored_by(
    std::span<const relays::RelayEndpoint> candidates, std::string_view mailbox,
    std::string_view chain_id, bool by_placement);

}  // namespace messenger_registration::swarm
