#include "hkdf.h"

#include <sodium.h>

#include <array>
#include <initializer_list>

#include "base/result.h"
#include "sodium_ready.h"

namespace core_crypto::detail {
namespace {

// HMAC-SHA256 of `message` under `key`, any key length. libsodium's HMAC costs about a tenth of
// an OpenSSL HKDF context, which every envelope wrap and session step pays; the pads it keeps
// in `state` are key material and are wiped.
void hmac_sha256(base::ByteView key, std::initializer_list<base::ByteView> message,
                 std::span<uint8_t, crypto_auth_hmacsha256_BYTES> out,
                 const char* failure_message) {
  ensure_sodium_ready();
  crypto_auth_hmacsha256_state state;
  bool ok = crypto_auth_hmacsha256_init(&state, key.data(), key.size()) == 0;
  for (base::ByteView part : message)
    ok = ok && crypto_auth_hmacsha256_update(&state, part.data(), part.size()) == 0;
  ok = ok && crypto_auth_hmacsha256_final(&state, out.data()) == 0;
  sodium_memzero(&state, sizeof state);
  if (!ok) base::fatal(failure_message);
}

}  // namespace

void hkdf_sha256(base::ByteView ikm, std::optional<base::ByteView> salt, base::ByteView info,
                 std::span<uint8_t, 32> out, const char* failure_message) {
  static constexpr std::array<uint8_t, 32> kZeroSalt{};
  const base::ByteView salt_bytes = salt ? *salt : base::ByteView(kZeroSalt);
  // RFC 5869: PRK = HMAC(salt, IKM); one hash length of output is T(1) = HMAC(PRK, info | 0x01).
  std::array<uint8_t, crypto_auth_hmacsha256_BYTES> prk;
  hmac_sha256(salt_bytes, {ikm}, prk, failure_message);
  static constexpr std::array<uint8_t, 1> kFirstBlock{0x01};
  hmac_sha256(prk, {info, kFirstBlock}, out, failure_message);
  sodium_memzero(prk.data(), prk.size());
}

}  // namespace core_crypto::detail
