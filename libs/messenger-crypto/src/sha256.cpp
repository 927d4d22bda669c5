/*
 * Hashes the parts in list order as one stream, so part boundaries leave no trace in the digest;
 * any OpenSSL failure ends in a fatal error.
 */
#include "sha256.h"

#include <openssl/evp.h>

#include <memory>

#include "base/result.h"

namespace messenger_crypto::detail {

std::array<uint8_t, 32> sha256(std::initializer_list<base::ByteView> parts) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  std::array<uint8_t, 32> digest{};
  unsigned int size = 0;
  // Once ok is false, the && chains skip the later OpenSSL calls, so a null context is never
  // passed on.
  bool ok = context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1;
  for (base::ByteView part : parts)
    ok = ok && EVP_DigestUpdate(context.get(), part.data(), part.size()) == 1;
  ok = ok && EVP_DigestFinal_ex(context.get(), digest.data(), &size) == 1 && size == 32;
  if (!ok) base::fatal("messenger_crypto: SHA-256 failed");
  return digest;
}

}  // namespace messenger_crypto::detail
