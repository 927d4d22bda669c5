/*
 * Runs each hash through one OpenSSL helper that treats a missing algorithm or a failed call as
 * fatal, so callers need no error path.
 */
#include "segwit_tx/hash.h"

#include <openssl/evp.h>

#include "base/result.h"

namespace segwit_tx {
namespace {

// The static belongs to the instantiation and keeps the name from its first call, so each N must
// be used with one algorithm only.
template <size_t N>
std::array<uint8_t, N> digest(const char* name, base::ByteView data) {
  // Fetched once: RIPEMD-160 is in OpenSSL 3's default provider from 3.0.7 on.
  static EVP_MD* const md = EVP_MD_fetch(nullptr, name, nullptr);
  if (!md || EVP_MD_get_size(md) != static_cast<int>(N)) base::fatal("segwit_tx: digest missing");
  std::array<uint8_t, N> out{};
  unsigned int length = 0;
  if (!EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr) || length != N)
    base::fatal("segwit_tx: digest failed");
  return out;
}

}  // namespace

Hash256 sha256(base::ByteView data) { return digest<32>("SHA256", data); }

Hash256 sha256d(base::ByteView data) { return sha256(sha256(data)); }

Hash160 hash160(base::ByteView data) { return digest<20>("RIPEMD160", sha256(data)); }

}  // namespace segwit_tx
