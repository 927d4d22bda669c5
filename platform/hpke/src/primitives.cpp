/*
 * Wraps OpenSSL's digest, HMAC, HKDF, AES-128-GCM and random source in free functions that keep no
 * state between calls. Extract and expand share one HKDF routine that switches on a mode; sealing
 * and opening share the context set-up and a length-checked update. Library failures and wrong key
 * or nonce sizes stop the program, except that opening returns nothing when decryption fails after
 * set-up.
 */
#include "hpke/primitives.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

namespace hpke {
namespace {

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// In extract mode `key` is the input keying material and `info` is ignored; in expand mode `key`
// is the extracted key and `salt` is ignored.
void hkdf(int mode, base::ByteView salt, base::ByteView key, base::ByteView info,
          std::span<uint8_t> out) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
  // The context holds its own reference to the algorithm, so this one can go at once; freeing null
  // does nothing.
  EVP_KDF_free(kdf);
  if (!ctx) base::fatal("hpke: HKDF unavailable");
  char digest[] = "SHA256";
  // An empty key or salt still needs a valid pointer for OpenSSL.
  static const uint8_t kNothing = 0;
  auto pointer = [](base::ByteView v) {
    return const_cast<uint8_t*>(v.empty() ? &kNothing : v.data());
  };
  // At most five entries are used: mode, digest, key, then info or salt, and the end marker.
  OSSL_PARAM params[6];
  size_t n = 0;
  params[n++] = OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode);
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, pointer(key), key.size());
  if (mode == EVP_KDF_HKDF_MODE_EXPAND_ONLY) {
    params[n++] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, pointer(info), info.size());
  } else if (!salt.empty()) {
    // Without a salt OpenSSL uses HashLen zero bytes, which is what HKDF prescribes.
    params[n++] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, pointer(salt), salt.size());
  }
  params[n] = OSSL_PARAM_construct_end();
  const int rc = EVP_KDF_derive(ctx, out.data(), out.size(), params);
  EVP_KDF_CTX_free(ctx);
  if (rc != 1) base::fatal("hpke: HKDF-SHA-256 failed");
}

CipherCtx gcm(base::ByteView key, base::ByteView nonce, bool encrypt) {
  // OpenSSL gets bare pointers and reads 16 and 12 bytes through them, so the sizes are checked
  // first. Twelve bytes is also GCM's default nonce length, so none has to be set.
  if (key.size() != kAeadKeySize || nonce.size() != kAeadNonceSize)
    base::fatal("hpke: AES-128-GCM key or nonce of the wrong size");
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, key.data(), nonce.data(),
                                encrypt ? 1 : 0) != 1) {
    base::fatal("hpke: AES-128-GCM set-up failed");
  }
  return ctx;
}

// A null `out` feeds `in` as associated data. GCM writes as many bytes as it reads, so the count
// in n is not needed. Lengths beyond int are refused, not truncated.
bool update(EVP_CIPHER_CTX* ctx, uint8_t* out, base::ByteView in) {
  if (in.size() > size_t(INT_MAX)) return false;
  int n = 0;
  return EVP_CipherUpdate(ctx, out, &n, in.data(), int(in.size())) == 1;
}

}  // namespace

std::array<uint8_t, kHashSize> sha256(base::ByteView data) {
  std::array<uint8_t, kHashSize> out{};
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &size, EVP_sha256(), nullptr) != 1)
    base::fatal("hpke: SHA-256 failed");
  return out;
}

base::Secret<kHashSize> hmac_sha256(base::ByteView key, base::ByteView data) {
  base::Secret<kHashSize> out;
  unsigned int size = 0;
  static const uint8_t kNothing = 0;
  if (!HMAC(EVP_sha256(), key.empty() ? &kNothing : key.data(), int(key.size()), data.data(),
            data.size(), out.data(), &size))
    base::fatal("hpke: HMAC-SHA-256 failed");
  return out;
}

base::Secret<kHashSize> hkdf_extract(base::ByteView salt, base::ByteView ikm) {
  base::Secret<kHashSize> out;
  hkdf(EVP_KDF_HKDF_MODE_EXTRACT_ONLY, salt, ikm, {}, out.span());
  return out;
}

base::SecretBytes hkdf_expand(base::ByteView prk, base::ByteView info, size_t size) {
  if (size > 255 * kHashSize) base::fatal("hpke: HKDF-Expand beyond 255 blocks");
  base::SecretBytes out(size);
  if (size > 0) hkdf(EVP_KDF_HKDF_MODE_EXPAND_ONLY, {}, prk, info, out.span());
  return out;
}

base::Bytes aes128gcm_seal(base::ByteView key, base::ByteView nonce, base::ByteView aad,
                           base::ByteView plaintext) {
  CipherCtx ctx = gcm(key, nonce, true);
  base::Bytes out(plaintext.size() + kAeadTagSize);
  int tail = 0;
  // The order is fixed: associated data, plaintext, final, then the tag. Final adds no bytes in
  // GCM, so the tag lands right behind the ciphertext: 5 bytes of plaintext give 21, with the tag
  // at offset 5.
  if ((!aad.empty() && !update(ctx.get(), nullptr, aad)) ||
      !update(ctx.get(), out.data(), plaintext) ||
      EVP_CipherFinal_ex(ctx.get(), out.data() + plaintext.size(), &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(kAeadTagSize),
                          out.data() + plaintext.size()) != 1) {
    base::fatal("hpke: AES-128-GCM encryption failed");
  }
  return out;
}

std::optional<base::SecretBytes> aes128gcm_open(base::ByteView key, base::ByteView nonce,
                                                base::ByteView aad, base::ByteView ciphertext) {
  if (ciphertext.size() < kAeadTagSize) return std::nullopt;
  const size_t body = ciphertext.size() - kAeadTagSize;
  CipherCtx ctx = gcm(key, nonce, false);
  base::SecretBytes out(body);
  uint8_t tag[kAeadTagSize];
  std::copy(ciphertext.begin() + body, ciphertext.end(), tag);
  int tail = 0;
  // The final call compares the tag, so the expected tag must be set before it. Until it succeeds
  // `out` holds unverified plaintext, which the early return keeps from the caller.
  if ((!aad.empty() && !update(ctx.get(), nullptr, aad)) ||
      !update(ctx.get(), out.data(), ciphertext.first(body)) ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(kAeadTagSize), tag) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), out.data() + body, &tail) != 1) {
    return std::nullopt;
  }
  return out;
}

void random_bytes(std::span<uint8_t> out) {
  if (out.empty()) return;
  // RAND_bytes takes an int length and reports failure as 0 or -1, hence the test against 1.
  if (out.size() > size_t(INT_MAX) || RAND_bytes(out.data(), int(out.size())) != 1)
    base::fatal("hpke: random source failed");
}

}  // namespace hpke
