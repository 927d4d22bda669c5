/*
 * Checks an identity's signature from base64 texts: an unreadable key gives BadKeyEncoding, while
 * an unreadable signature and one that does not verify both give BadSignedPrekeySignature.
 */
#include "messenger_crypto/identity_public_key.h"

#include "key_text.h"

namespace messenger_crypto {

base::Result<void, CryptoError> verify_identity_signature(std::string_view ed25519_b64,
                                                          base::ByteView message,
                                                          std::string_view signature_b64) {
  const olm::Ed25519PublicKey key = TRY(detail::read_ed25519(ed25519_b64));
  const olm::Ed25519Signature signature = TRY(detail::read_signature(signature_b64));
  return detail::check_signature(key, message, signature);
}

}  // namespace messenger_crypto
