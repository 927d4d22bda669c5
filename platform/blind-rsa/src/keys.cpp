/*
 * Turns DER bytes or a fresh generation into bounded RSA keys, and writes keys back as DER. Both
 * parsers try two encodings in turn, and each way in passes through wrap, which reads n and e,
 * checks them and shares the result as a const RsaKey. Secret keys read from DER must also pass
 * OpenSSL's own consistency check. OpenSSL's error queue is cleared on failure, so callers see
 * only this library's error kinds.
 */
#include "blind_rsa/keys.h"

#include <openssl/core_names.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <climits>

#include "openssl.h"

namespace blind_rsa {
namespace {

using detail::Bignum;
using detail::Pkey;
using detail::PkeyCtx;
using detail::RsaKey;

// Drops whatever OpenSSL queued about the failure; the caller gets our own error kind.
base::Failure<Error> openssl_failure(Error error) {
  ERR_clear_error();
  return base::fail(error);
}

// Runs a d2i-style parser and accepts its result only when it consumed every byte.
template <class Parse>
Pkey parse_whole(base::ByteView der, Parse parse) {
  // The d2i functions take a long, so a larger size would change value in the cast below.
  if (der.empty() || der.size() > static_cast<size_t>(LONG_MAX)) return nullptr;
  const unsigned char* p = der.data();
  Pkey key(parse(&p, static_cast<long>(der.size())));
  // The parser moves p past what it read; if p stops short of the end, bytes trail the key and it
  // is refused.
  if (key && p != der.data() + der.size()) key.reset();
  // Cleared on success and failure alike, so a failed first format leaves nothing queued when the
  // second one succeeds.
  ERR_clear_error();
  return key;
}

// Reads the public numbers and applies the bounds every key must meet.
base::Result<std::shared_ptr<const RsaKey>, Error> wrap(Pkey pkey) {
  // The null test must come first: callers pass on a failed parse as a null key.
  if (!pkey || !EVP_PKEY_is_a(pkey.get(), "RSA")) return openssl_failure(Error::InvalidKey);
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  bool got = EVP_PKEY_get_bn_param(pkey.get(), OSSL_PKEY_PARAM_RSA_N, &n) == 1;
  // The call stands before "&& got" so that e is fetched even when n failed. Both numbers are then
  // handed to their owners before the failure return, so neither leaks.
  got = EVP_PKEY_get_bn_param(pkey.get(), OSSL_PKEY_PARAM_RSA_E, &e) == 1 && got;
  auto key = std::make_shared<RsaKey>();
  key->n.reset(n);
  key->e.reset(e);
  if (!got) return openssl_failure(Error::InvalidKey);
  key->bits = static_cast<size_t>(BN_num_bits(key->n.get()));
  key->size = static_cast<size_t>(BN_num_bytes(key->n.get()));
  if (key->bits < kMinModulusBits || key->bits > kMaxModulusBits) {
    return base::fail(Error::UnsupportedKeySize);
  }
  // An even modulus or exponent, e = 1 or e >= n cannot be a working RSA key.
  if (!BN_is_odd(key->n.get()) || !BN_is_odd(key->e.get()) || BN_is_one(key->e.get()) ||
      BN_cmp(key->e.get(), key->n.get()) >= 0) {
    return base::fail(Error::InvalidKey);
  }
  key->pkey = std::move(pkey);
  return std::shared_ptr<const RsaKey>(std::move(key));
}

}  // namespace

base::Result<PublicKey, Error> PublicKey::from_der(base::ByteView der) {
  // SubjectPublicKeyInfo comes first, the bare PKCS#1 RSAPublicKey second; if both fail, wrap
  // turns the null key into InvalidKey.
  Pkey pkey = parse_whole(
      der, [](const unsigned char** p, long len) { return d2i_PUBKEY(nullptr, p, len); });
  if (!pkey) {
    pkey = parse_whole(der, [](const unsigned char** p, long len) {
      return d2i_PublicKey(EVP_PKEY_RSA, nullptr, p, len);
    });
  }
  return PublicKey(TRY(wrap(std::move(pkey))));
}

base::Result<base::Bytes, Error> PublicKey::spki_der() const {
  // With a null target, i2d only reports the length. The second call writes and advances the
  // pointer it is given, hence the separate p.
  int len = i2d_PUBKEY(key_->pkey.get(), nullptr);
  if (len <= 0) return openssl_failure(Error::Internal);
  base::Bytes out(static_cast<size_t>(len));
  unsigned char* p = out.data();
  if (i2d_PUBKEY(key_->pkey.get(), &p) != len) return openssl_failure(Error::Internal);
  return out;
}

size_t PublicKey::modulus_bits() const { return key_->bits; }
size_t PublicKey::modulus_size() const { return key_->size; }

base::Result<SecretKey, Error> SecretKey::generate(size_t modulus_bits) {
  if (modulus_bits < kMinModulusBits || modulus_bits > kMaxModulusBits) {
    return base::fail(Error::UnsupportedKeySize);
  }
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(modulus_bits)) != 1 ||
      EVP_PKEY_generate(ctx.get(), &raw) != 1) {
    // Still null when a step before the generation failed, which EVP_PKEY_free accepts.
    EVP_PKEY_free(raw);
    return openssl_failure(Error::KeyGeneration);
  }
  return SecretKey(PublicKey(TRY(wrap(Pkey(raw)))));
}

base::Result<SecretKey, Error> SecretKey::from_der(base::ByteView der) {
  // PKCS#8 is read in two steps: the outer structure, then the key inside it. The key does not
  // depend on the structure, which is freed either way.
  Pkey pkey = parse_whole(der, [](const unsigned char** p, long len) -> EVP_PKEY* {
    PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, p, len);
    if (info == nullptr) return nullptr;
    EVP_PKEY* key = EVP_PKCS82PKEY(info);
    PKCS8_PRIV_KEY_INFO_free(info);
    return key;
  });
  if (!pkey) {
    // Second try: a bare PKCS#1 RSAPrivateKey, without the PKCS#8 wrapping.
    pkey = parse_whole(der, [](const unsigned char** p, long len) {
      return d2i_PrivateKey(EVP_PKEY_RSA, nullptr, p, len);
    });
  }
  // The bounds come before the full check, so no primality tests are spent on a modulus of refused
  // size.
  auto key = TRY(wrap(std::move(pkey)));
  // A full check: both factors prime, d and the CRT values consistent with them.
  PkeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, key->pkey.get(), nullptr));
  if (!check || EVP_PKEY_check(check.get()) != 1) return openssl_failure(Error::InvalidKey);
  return SecretKey(PublicKey(std::move(key)));
}

base::Result<base::SecretBytes, Error> SecretKey::pkcs8_der() const {
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(
      EVP_PKEY2PKCS8(raw().pkey.get()), &PKCS8_PRIV_KEY_INFO_free);
  if (!info) return openssl_failure(Error::Internal);
  // Measured first and then written, as in spki_der, but into a SecretBytes buffer.
  int len = i2d_PKCS8_PRIV_KEY_INFO(info.get(), nullptr);
  if (len <= 0) return openssl_failure(Error::Internal);
  base::SecretBytes out(static_cast<size_t>(len));
  unsigned char* p = out.data();
  if (i2d_PKCS8_PRIV_KEY_INFO(info.get(), &p) != len) return openssl_failure(Error::Internal);
  return out;
}

}  // namespace blind_rsa
