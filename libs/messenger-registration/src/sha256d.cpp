/*
 * Hashes the input with SHA-256 and then hashes that digest once more, both through OpenSSL; if
 * either pass does not return 1, base::fatal is called.
 */
#include "messenger_registration/sha256d.h"

#include <openssl/evp.h>

#include "base/result.h"

namespace messenger_registration::proof {

std::array<uint8_t, 32> sha256d(base::ByteView bytes) {
  std::array<uint8_t, 32> once, twice;
  if (EVP_Digest(bytes.data(), bytes.size(), once.data(), nullptr, EVP_sha256(), nullptr) != 1 ||
      EVP_Digest(once.data(), once.size(), twice.data(), nullptr, EVP_sha256(), nullptr) != 1) {
    base::fatal("sha256d: OpenSSL's SHA-256 failed");
  }
  return twice;
}

}  // namespace messenger_registration::proof
