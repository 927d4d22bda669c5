// The issuer half of token issuance, used by the relay server: the RSA issuer key with its DER
// forms, blind signing, and the check of a spent token. An Issuer is immutable and may be shared
// between threads; `verify` is a pure function.
#pragma once

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret.h"
#include "blind_rsa/keys.h"
#include "messenger_tokens/error.h"
#include "messenger_tokens/token.h"

namespace messenger_tokens {

class Issuer {
 public:
  // A new key with a 2048-bit modulus.
  static base::Result<Issuer, TokenError> generate();
  // PKCS#8 PrivateKeyInfo DER, or PKCS#1 RSAPrivateKey DER; the key is validated first.
  static base::Result<Issuer, TokenError> from_secret_der(base::ByteView der);

  // PKCS#8 PrivateKeyInfo DER.
  base::Result<base::SecretBytes, TokenError> secret_der() const;
  // X.509 SubjectPublicKeyInfo DER (rsaEncryption), the form the relay publishes.
  base::Result<base::Bytes, TokenError> public_der() const;

  // The blind signature (as long as the modulus) of a blinded message; Rsa for a blinded
  // message of the wrong length or not below the modulus.
  base::Result<base::Bytes, TokenError> blind_sign(base::ByteView blinded_message) const;

 private:
  explicit Issuer(blind_rsa::SecretKey key) : key_(std::move(key)) {}
  blind_rsa::SecretKey key_;
};

// True when the token carries a randomizer and its signature verifies over randomizer || nonce
// under the issuer key (SubjectPublicKeyInfo or PKCS#1 DER). Spending is tracked by the caller.
bool verify(base::ByteView issuer_public_der, const Token& token);

}  // namespace messenger_tokens
