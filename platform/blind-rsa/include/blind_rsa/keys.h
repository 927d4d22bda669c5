// RSA keys of the blind-signature scheme: parsing and writing their DER forms, generation and
// validation. Keys are immutable once built and may be shared between threads.
#pragma once

#include <cstddef>
#include <memory>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret.h"
#include "blind_rsa/error.h"

namespace blind_rsa {

inline constexpr size_t kMinModulusBits = 2048;
inline constexpr size_t kMaxModulusBits = 4096;

namespace detail {
struct RsaKey;
}

class PublicKey {
 public:
  // X.509 SubjectPublicKeyInfo DER (rsaEncryption); a bare PKCS#1 RSAPublicKey is accepted too.
  static base::Result<PublicKey, Error> from_der(base::ByteView der);
  // Always SubjectPublicKeyInfo DER.
  base::Result<base::Bytes, Error> spki_der() const;

  size_t modulus_bits() const;
  // Length in bytes of the modulus, of blinded messages and of signatures.
  size_t modulus_size() const;

  // For the operations of this library.
  const detail::RsaKey& raw() const { return *key_; }

 private:
  friend class SecretKey;
  explicit PublicKey(std::shared_ptr<const detail::RsaKey> key) : key_(std::move(key)) {}
  std::shared_ptr<const detail::RsaKey> key_;
};

class SecretKey {
 public:
  // A fresh key with public exponent 65537.
  static base::Result<SecretKey, Error> generate(size_t modulus_bits = kMinModulusBits);
  // PKCS#8 PrivateKeyInfo DER; a bare PKCS#1 RSAPrivateKey is accepted too. The key is checked
  // (primes, exponents, CRT values) before it is returned.
  static base::Result<SecretKey, Error> from_der(base::ByteView der);
  // Always PKCS#8 PrivateKeyInfo DER.
  base::Result<base::SecretBytes, Error> pkcs8_der() const;

  const PublicKey& public_key() const { return public_; }
  const detail::RsaKey& raw() const { return public_.raw(); }

 private:
  explicit SecretKey(PublicKey key) : public_(std::move(key)) {}
  PublicKey public_;
};

}  // namespace blind_rsa
