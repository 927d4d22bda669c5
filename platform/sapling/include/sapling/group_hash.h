// Sapling's group hash into the prime-order subgroup of Jubjub (BLAKE2s over the URS and the
// input, the encoding read as a point, times the cofactor), the search over a trailing counter
// byte that finds the curve's fixed generators, and the diversified base of a payment address.
// Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "sapling/jubjub.h"

namespace sapling {

using Personalization = std::array<uint8_t, 8>;

// Nothing when the hash is no point, or its multiple by the cofactor is the identity.
std::optional<Point> group_hash(const Personalization& domain, std::span<const uint8_t> message);
// The group hash of message ‖ [i] for the least byte i that gives a point.
std::optional<Point> find_group_hash(const Personalization& domain,
                                     std::span<const uint8_t> message);
// g_d for an 11-byte diversifier ("Zcash_gd"); nothing for a diversifier without one.
std::optional<Point> diversify_hash(std::span<const uint8_t, 11> diversifier);

}  // namespace sapling
