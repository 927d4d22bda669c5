/*
 * Computes one-shot digests: SHA-256 through OpenSSL and 64-byte BLAKE2b through libsodium.
 */
#include "core_crypto/digest.h"

#include <openssl/evp.h>

#include "base/result.h"
#include "sodium_ready.h"

namespace core_crypto::digest {

std::array<uint8_t, 32> sha256(base::ByteView data) {
  std::array<uint8_t, 32> out;
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &size, EVP_sha256(), nullptr) != 1 ||
      size != out.size()) {
    base::fatal("SHA-256 failed");
  }
  return out;
}

std::array<uint8_t, 64> blake2b_512(base::ByteView data) {
  core_crypto::detail::ensure_sodium_ready();
  std::array<uint8_t, 64> out;
  // The output length is part of BLAKE2b's parameters, so asking for 32 bytes would give a
  // different hash, not a prefix of this one.
  crypto_generichash(out.data(), out.size(), data.data(), data.size(), nullptr, 0);
  return out;
}

}  // namespace core_crypto::digest
