// The X25519 public key of a secret: u([k]B) for the clamped scalar k, computed on Ed25519's
// fixed-base tables and carried to the Montgomery curve by the birational map of RFC 7748
// (section 4.1, u = (1 + y) / (1 - y)). Debian's libsodium answers crypto_scalarmult_base with
// its variable-base ladder on processors with AVX, twice the time of the fixed-base
// multiplication, and every sealed envelope makes one such key. The map works on the public
// point alone. Internal to core_crypto; any thread.
#pragma once

#include <cstdint>
#include <span>

namespace core_crypto::detail {

// The same 32 bytes crypto_scalarmult_base writes for `secret`; false only when that refuses
// it, which it never does.
bool x25519_public_key(std::span<const uint8_t, 32> secret, std::span<uint8_t, 32> out);

}  // namespace core_crypto::detail
