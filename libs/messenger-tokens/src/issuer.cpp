/*
 * Wraps the blind RSA library for the issuer: makes or loads the key, exports it, signs blinded
 * messages and checks finished tokens. Failures to make, load or sign with the key keep the
 * library's reason as Rsa, while failed exports become a bare Encoding.
 */
#include "messenger_tokens/issuer.h"

#include "blind_rsa/blind_rsa.h"

namespace messenger_tokens {

base::Result<Issuer, TokenError> Issuer::generate() {
  auto key = blind_rsa::SecretKey::generate(2048);
  if (!key.has_value()) return base::fail(TokenError::rsa(key.error()));
  return Issuer(std::move(key).value());
}

// A key that does not load is reported as Rsa, unlike the client, which answers Encoding for a bad
// public key.
base::Result<Issuer, TokenError> Issuer::from_secret_der(base::ByteView der) {
  auto key = blind_rsa::SecretKey::from_der(der);
  if (!key.has_value()) return base::fail(TokenError::rsa(key.error()));
  return Issuer(std::move(key).value());
}

base::Result<base::SecretBytes, TokenError> Issuer::secret_der() const {
  auto der = key_.pkcs8_der();
  if (!der.has_value()) return base::fail(TokenError::of(TokenError::Kind::Encoding));
  return std::move(der).value();
}

base::Result<base::Bytes, TokenError> Issuer::public_der() const {
  auto der = key_.public_key().spki_der();
  if (!der.has_value()) return base::fail(TokenError::of(TokenError::Kind::Encoding));
  return std::move(der).value();
}

base::Result<base::Bytes, TokenError> Issuer::blind_sign(base::ByteView blinded_message) const {
  auto sig = blind_rsa::blind_sign(key_, blinded_message);
  if (!sig.has_value()) return base::fail(TokenError::rsa(sig.error()));
  return std::move(sig).value();
}

bool verify(base::ByteView issuer_public_der, const Token& token) {
  // Must come first: the optional is dereferenced below, which is undefined when it is empty.
  if (!token.randomizer.has_value()) return false;
  auto key = blind_rsa::PublicKey::from_der(issuer_public_der);
  if (!key.has_value()) return false;
  auto prepared = blind_rsa::prepared_message(*token.randomizer, token.nonce);
  // The reason for a mismatch is dropped; a bad key and a bad signature both give false.
  return blind_rsa::verify(*key, prepared, token.sig).has_value();
}

}  // namespace messenger_tokens
