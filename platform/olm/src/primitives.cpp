/*
 * Wraps OpenSSL's digest, HMAC, HKDF and cipher calls in functions that take byte views and hand
 * back finished outputs. Both CBC functions take one path: new_cipher sets key, IV and direction,
 * cipher_update feeds the data, and the final call adds or checks the padding. Failures end in
 * base::fatal, except that decryption returns bad ciphertext as an error.
 */
#include "primitives.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <sodium.h>

#include <algorithm>
#include <memory>

namespace olm::detail {
namespace {

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// EVP takes int lengths, so long inputs go through in pieces.
bool cipher_update(EVP_CIPHER_CTX* ctx, uint8_t* out, size_t& written, base::ByteView in) {
  // 1 GiB fits an int and is a multiple of the 16-byte block, so only the last piece can end
  // inside a block. An input of 2.5 GiB goes through as 1, 1 and 0.5 GiB; an empty one skips the
  // loop and still succeeds.
  constexpr size_t kPiece = size_t(1) << 30;
  for (size_t offset = 0; offset < in.size(); offset += kPiece) {
    const size_t piece = std::min(kPiece, in.size() - offset);
    int n = 0;
    if (EVP_CipherUpdate(ctx, out + written, &n, in.data() + offset, int(piece)) != 1) return false;
    // n can differ from the piece, since the cipher may hold back a block for the final call, so
    // the next output starts at the sum of n and not at offset.
    written += size_t(n);
  }
  return true;
}

CipherCtx new_cipher(const base::Secret<32>& key, const base::Secret<16>& iv, bool encrypt) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data(),
                                encrypt ? 1 : 0) != 1) {
    base::fatal("olm: AES-256-CBC set-up failed");
  }
  return ctx;
}

}  // namespace

void ensure_sodium() {
  // The initialiser of a static runs once even when threads race here. sodium_init gives 1 if the
  // library was already initialised, which counts as ready.
  static const bool ready = sodium_init() >= 0;
  if (!ready) base::fatal("olm: libsodium failed to initialise");
}

std::array<uint8_t, 32> sha256(base::ByteView data) {
  std::array<uint8_t, 32> out{};
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &size, EVP_sha256(), nullptr) != 1)
    base::fatal("olm: SHA-256 failed");
  return out;
}

base::Secret<32> hmac_sha256(base::ByteView key, base::ByteView data) {
  base::Secret<32> out;
  unsigned int size = 0;
  if (!HMAC(EVP_sha256(), key.data(), int(key.size()), data.data(), data.size(), out.data(), &size))
    base::fatal("olm: HMAC-SHA-256 failed");
  return out;
}

void hkdf_sha256(base::ByteView salt, base::ByteView input, std::string_view info,
                 std::span<uint8_t> out) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
  // The context holds its own reference to the algorithm, so this one can go at once; freeing null
  // does nothing.
  EVP_KDF_free(kdf);
  if (!ctx) base::fatal("olm: HKDF unavailable");
  char digest[] = "SHA256";
  // Digest, key, info, an optional salt and the end marker make five at most. The entries only
  // point at their data, which must live until the derive call.
  OSSL_PARAM params[5];
  size_t n = 0;
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY,
                                                  const_cast<uint8_t*>(input.data()), input.size());
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO,
                                                  const_cast<char*>(info.data()), info.size());
  // No salt parameter gives the zero-length salt, which HKDF treats as HashLen zero bytes.
  if (!salt.empty()) {
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT,
                                                    const_cast<uint8_t*>(salt.data()), salt.size());
  }
  params[n] = OSSL_PARAM_construct_end();
  const int rc = EVP_KDF_derive(ctx, out.data(), out.size(), params);
  EVP_KDF_CTX_free(ctx);
  if (rc != 1) base::fatal("olm: HKDF-SHA-256 failed");
}

base::Bytes aes256_cbc_encrypt(const base::Secret<32>& key, const base::Secret<16>& iv,
                               base::ByteView plaintext) {
  CipherCtx ctx = new_cipher(key, iv, true);
  // The padding adds 1 to 16 bytes: 20 bytes of plaintext become 32, and so do 16. The spare block
  // covers the largest case and the resize below trims the rest.
  base::Bytes out(plaintext.size() + 16);
  size_t written = 0;
  int tail = 0;
  if (!cipher_update(ctx.get(), out.data(), written, plaintext) ||
      EVP_CipherFinal_ex(ctx.get(), out.data() + written, &tail) != 1) {
    base::fatal("olm: AES-256-CBC encryption failed");
  }
  out.resize(written + size_t(tail));
  return out;
}

base::Result<base::SecretBytes, Error> aes256_cbc_decrypt(const base::Secret<32>& key,
                                                          const base::Secret<16>& iv,
                                                          base::ByteView ciphertext) {
  // Encryption writes at least one whole block, even for an empty plaintext, so no other length
  // can come from it.
  if (ciphertext.empty() || ciphertext.size() % 16 != 0) return base::fail(Error::BadPadding);
  CipherCtx ctx = new_cipher(key, iv, false);
  base::SecretBytes buffer(ciphertext.size() + 16);
  size_t written = 0;
  int tail = 0;
  if (!cipher_update(ctx.get(), buffer.data(), written, ciphertext) ||
      EVP_CipherFinal_ex(ctx.get(), buffer.data() + written, &tail) != 1) {
    return base::fail(Error::BadPadding);
  }
  // The plaintext's size is known only once the padding is off: 32 bytes of ciphertext hold 16 to
  // 31 bytes.
  return base::SecretBytes(buffer.view().first(written + size_t(tail)));
}

}  // namespace olm::detail
