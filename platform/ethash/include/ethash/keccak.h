// Keccak as Ethash and ProgPoW use it: the original Keccak submission (padding byte 0x01, not
// FIPS 202's 0x06) for 256- and 512-bit digests, and the bare keccak-f[1600] and keccak-f[800]
// permutations. Free functions of their arguments only; safe from any thread.
#pragma once

#include <array>
#include <cstdint>

#include "base/bytes.h"

namespace ethash {

using Hash256 = std::array<uint8_t, 32>;
using Hash512 = std::array<uint8_t, 64>;

// Legacy Keccak-256 and Keccak-512 of a whole input.
Hash256 keccak256(base::ByteView input);
Hash512 keccak512(base::ByteView input);

// Keccak-512 of exactly 64 bytes, the step of the light cache and of dataset items; words are
// little-endian, as Ethash reads them.
void keccak512_64(const uint32_t in[16], uint32_t out[16]);

// The permutations in place: 24 rounds over 64-bit lanes, 22 rounds over 32-bit lanes.
void keccak_f1600(uint64_t state[25]);
void keccak_f800(uint32_t state[25]);

}  // namespace ethash
