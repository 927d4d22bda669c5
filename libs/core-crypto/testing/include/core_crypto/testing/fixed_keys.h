// Fixed, reproducible signing keys for the parties of a test, so that expected keys and
// signatures can be frozen from another implementation. For tests only; pure functions,
// callable from any thread.
#pragma once

#include <array>
#include <cstdint>

#include "base/testing/byte_fixtures.h"
#include "core_crypto/signatures.h"

namespace core_crypto::testing {

// The key whose 32-byte seed is `fill` repeated.
inline signatures::KeyPair filled_key(uint8_t fill) {
  return signatures::KeyPair::from_bytes(base::testing::filled<signatures::kSecretKeySize>(fill));
}

// The key whose seed is the bytes 00 01 … 1f.
inline signatures::KeyPair counting_key() {
  std::array<uint8_t, signatures::kSecretKeySize> seed;
  for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(i);
  return signatures::KeyPair::from_bytes(seed);
}

}  // namespace core_crypto::testing
