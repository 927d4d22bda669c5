// The signing key whose 32-byte seed is `fill` repeated: a fixed key per test party.
#pragma once

#include <array>
#include <cstdint>

#include "core_crypto/signatures.h"

namespace messenger_registration::testing {

inline core_crypto::signatures::KeyPair key_of(uint8_t fill) {
  std::array<uint8_t, 32> seed;
  seed.fill(fill);
  return core_crypto::signatures::KeyPair::from_bytes(seed);
}

}  // namespace messenger_registration::testing
