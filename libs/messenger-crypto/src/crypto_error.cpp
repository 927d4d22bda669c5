/*
 * Turns the error kinds of the one-to-one layer into fixed English phrases for messages;
 * WrapPublicKeyText::read, for one, puts such a phrase into its JSON error.
 */
#include "messenger_crypto/crypto_error.h"

namespace messenger_crypto {

// The returned views point at string literals, so they stay valid for the whole run. The switch
// has no default label, which lets a compiler warn when a new enumerator gets no phrase.
std::string_view display(CryptoError error) {
  switch (error) {
    case CryptoError::BadKeyEncoding:
      return "bad key encoding";
    case CryptoError::BadSignedPrekeySignature:
      return "bad signed-prekey signature";
    case CryptoError::MalformedEnvelope:
      return "malformed encrypted envelope";
    case CryptoError::FirstMessageNotPrekey:
      return "first message must be a prekey message";
    case CryptoError::DecryptionFailed:
      return "decryption failed (tampered / replayed / wrong recipient)";
    case CryptoError::EncryptionFailed:
      return "encryption failed (non-contributory remote ratchet key)";
    case CryptoError::SessionCreationFailed:
      return "session creation failed (e.g. consumed/replayed prekey)";
    case CryptoError::ReplayedFirstMessage:
      return "replayed first (prekey) message refused";
    case CryptoError::IdentityKeyChanged:
      return "identity key changed";
    case CryptoError::SerializationError:
      return "serialization error";
    case CryptoError::InternalError:
      return "internal crypto error";
    case CryptoError::NotEnvelopeWrapped:
      return "blob is not envelope-wrapped";
  }
  // Reached only by a value that is none of the cases above, such as an integer cast to the enum.
  return "internal crypto error";
}

}  // namespace messenger_crypto
