// Compact targets, the work of a target and the difficulty rule (a linearly weighted moving
// average over the last 60 solve times) that fixes every block's `bits`. Targets are 256-bit
// numbers held as 32 bytes big-endian; work is an unsigned 128-bit number. Pure functions;
// any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "messenger_registration/block_header.h"

namespace messenger_registration::headerchain {

using U256 = std::array<uint8_t, 32>;  // big-endian
using u128 = unsigned __int128;

// The easiest target the difficulty rule may produce: 0x0fffff * 2^208.
inline constexpr uint32_t POW_LIMIT_BITS = 0x1d0fffff;

inline constexpr size_t kLwmaWindow = 61;  // headers: 60 solve times
inline constexpr int64_t kLwmaSpacing = 60;
inline constexpr int64_t kLwmaClamp = 360;
inline constexpr int64_t kLwmaNormaliser = 109'800;  // 60 * 61 / 2 * 60
inline constexpr int64_t kLwmaFloor = 10'980;        // a tenth of the normaliser

// `bits` to target; the sign bit 0x00800000 is ignored, bytes past either end are dropped.
U256 target_from_bits(uint32_t bits);
// Target to `bits`, the standard compact form; 0 for a zero target.
uint32_t bits_from_target(const U256& target);

// True when `hash`, read as a little-endian number, is at most the target of `bits`.
bool meets_target(const Hash32& hash, uint32_t bits);

// floor(2^256 / (target + 1)), saturating at 2^128 - 1; 0 for a zero target.
u128 work_of_bits(uint32_t bits);
// The headers' work summed in order, saturating at 2^128 - 1.
u128 cumulative_work(std::span<const BlockHeader> headers);

// The `bits` that the block after `window` (61 consecutive headers, oldest first) must carry,
// never easier than `limit_bits`; nothing when the window is not usable.
std::optional<uint32_t> next_work_required(std::span<const BlockHeader> window,
                                           uint32_t limit_bits);

// (a + b) mod 2^256, byte by byte from byte 31 with carry.
U256 u256_add(const U256& a, const U256& b);

}  // namespace messenger_registration::headerchain
