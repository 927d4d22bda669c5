// BLAKE2s-256 (RFC 7693) with an 8-byte personalisation, without key or salt: the hash of
// Sapling's group hash. Pure function; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace sapling {

std::array<uint8_t, 32> blake2s_256(std::span<const uint8_t, 8> personalization,
                                    std::span<const uint8_t> data);

}  // namespace sapling
