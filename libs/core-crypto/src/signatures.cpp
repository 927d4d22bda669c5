/*
 * Provides Ed25519 keys and signatures tied to a domain, version and purpose. Signing and ordinary
 * verification build the same framed buffer before calling the raw functions, so both sides must
 * pass the same three values. Strict verification stands apart: it takes the message unframed and
 * relies on libsodium alone.
 */
#include "core_crypto/signatures.h"

#include <algorithm>

#include "ed25519.h"
#include "sodium_ready.h"

namespace core_crypto::signatures {
namespace {

// domain | version | purpose | message, in one buffer of exactly that length.
base::Bytes signed_message(base::ByteView domain, uint8_t version, uint8_t purpose,
                           base::ByteView message) {
  base::Bytes out;
  // The 2 covers the version and purpose bytes.
  out.reserve(domain.size() + 2 + message.size());
  base::append(out, domain);
  out.push_back(version);
  out.push_back(purpose);
  base::append(out, message);
  return out;
}

}  // namespace

std::string_view display(SignatureError error) {
  switch (error) {
    case SignatureError::InvalidPublicKey:
      return "InvalidPublicKey";
    case SignatureError::InvalidSignature:
      return "InvalidSignature";
  }
  return "SignatureError(?)";
}

// Accepts whatever bytes it is given; whether they form a valid signature is decided only by
// verification.
Signature Signature::from_bytes(std::span<const uint8_t, kSignatureSize> bytes) {
  Signature signature;
  std::copy(bytes.begin(), bytes.end(), signature.bytes_.begin());
  return signature;
}

base::Result<PublicKey, SignatureError> PublicKey::from_bytes(
    std::span<const uint8_t, kPublicKeySize> bytes) {
  // Refuses bytes that are not the encoding of a curve point. Small-order points pass, so holding
  // a PublicKey does not rule them out.
  if (!detail::decodes_to_point(bytes)) return base::fail(SignatureError::InvalidPublicKey);
  std::array<uint8_t, kPublicKeySize> copy;
  std::copy(bytes.begin(), bytes.end(), copy.begin());
  return PublicKey(copy);
}

base::Result<void, SignatureError> PublicKey::verify(base::ByteView domain, uint8_t version,
                                                     uint8_t purpose, base::ByteView message,
                                                     const Signature& signature) const {
  return detail::verify_raw(*this, signed_message(domain, version, purpose, message), signature);
}

base::Result<void, SignatureError> PublicKey::verify_strict(base::ByteView message,
                                                            const Signature& signature) const {
  core_crypto::detail::ensure_sodium_ready();
  // There is no second attempt through OpenSSL as in verify_raw, so what libsodium refuses, such
  // as a small-order key, stays refused.
  if (crypto_sign_verify_detached(signature.to_bytes().data(), message.data(), message.size(),
                                  bytes_.data()) != 0) {
    return base::fail(SignatureError::InvalidSignature);
  }
  return base::ok();
}

KeyPair KeyPair::from_bytes(std::span<const uint8_t, kSecretKeySize> secret) {
  core_crypto::detail::ensure_sodium_ready();
  base::Secret<kSecretKeySize> seed(secret);
  std::array<uint8_t, kPublicKeySize> public_key;
  // Holds seed | public key on return; the expanded scalar made on the way is overwritten
  // inside libsodium, and this buffer is wiped when it goes out of scope.
  base::Secret<crypto_sign_SECRETKEYBYTES> secret_key;
  // The public key is computed from the seed and not taken from the caller, so the two halves of
  // the pair cannot disagree.
  crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
  return KeyPair(std::move(seed), public_key);
}

Signature KeyPair::sign(base::ByteView domain, uint8_t version, uint8_t purpose,
                        base::ByteView message) const {
  return detail::sign_raw(*this, signed_message(domain, version, purpose, message));
}

}  // namespace core_crypto::signatures
