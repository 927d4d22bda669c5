// The source of random bytes for key generation and ratchet steps. The system source is
// libsodium's and safe from any thread; tests inject their own sources to get fixed vectors.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace olm {

// Fills the whole span with random bytes; it has no way to fail.
using RandomSource = std::function<void(std::span<uint8_t>)>;

// libsodium's randombytes_buf.
const RandomSource& system_random();

}  // namespace olm
