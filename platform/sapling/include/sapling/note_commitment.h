// Sapling's Pedersen hash to a point over Jubjub and the windowed Pedersen note commitment
// built on it. The fixed generators are found once, on first use. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <span>

#include "sapling/field.h"
#include "sapling/group_hash.h"
#include "sapling/jubjub.h"

namespace sapling {

// Bits in order, one per byte (0 or 1); padded with zeros to whole 3-bit chunks.
Point pedersen_hash_to_point(const Personalization& domain, std::span<const uint8_t> bits);

// NoteCommit^Sapling: the Pedersen hash ("Zcash_PH") of six 1-bits, the value's 64 bits and the
// encodings of g_d and pk_d, plus [rcm] times the commitment's randomness base.
Point note_commitment(const Fr& rcm, const Point& g_d, const Point& pk_d, uint64_t value);

}  // namespace sapling
