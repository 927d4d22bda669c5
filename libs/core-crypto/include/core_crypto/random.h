// Random bytes and nonces from the kernel's cryptographic random source. Stateless apart from
// the one-time choice of source; safe to call from any thread at once.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace core_crypto::random {

inline constexpr size_t kNonceSize = 24;

// Fills the whole buffer. A failure of the random source stops the program with
// "getrandom failed": no caller ever continues with unfilled key or nonce bytes.
void generate_random_bytes(std::span<uint8_t> out);

// A fresh 24-byte XChaCha20 nonce.
std::array<uint8_t, kNonceSize> generate_nonce();

}  // namespace core_crypto::random
