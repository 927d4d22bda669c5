// Reading key and signature texts and raw bytes into Olm key types, with the error kinds of the
// one-to-one layer: BadKeyEncoding for keys, BadSignedPrekeySignature for signatures. Internal
// to messenger_crypto; any thread.
#pragma once

#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_crypto/crypto_error.h"
#include "olm/keys.h"

namespace messenger_crypto::detail {

inline base::Result<olm::Ed25519PublicKey, CryptoError> read_ed25519(std::string_view text) {
  auto key = olm::Ed25519PublicKey::from_base64(text);
  if (!key) return base::fail(CryptoError::BadKeyEncoding);
  return *key;
}

inline base::Result<olm::Curve25519PublicKey, CryptoError> read_curve25519(std::string_view text) {
  auto key = olm::Curve25519PublicKey::from_base64(text);
  if (!key) return base::fail(CryptoError::BadKeyEncoding);
  return *key;
}

inline base::Result<olm::Ed25519Signature, CryptoError> read_signature(std::string_view text) {
  auto signature = olm::Ed25519Signature::from_base64(text);
  if (!signature) return base::fail(CryptoError::BadSignedPrekeySignature);
  return *signature;
}

inline base::Result<void, CryptoError> check_signature(const olm::Ed25519PublicKey& key,
                                                       base::ByteView message,
                                                       const olm::Ed25519Signature& signature) {
  if (!key.verify(message, signature)) return base::fail(CryptoError::BadSignedPrekeySignature);
  return base::ok();
}

}  // namespace messenger_crypto::detail
