/*
 * Carries messages between their JSON text and an Olm session: encryption returns the text as
 * bytes, and decryption parses that form before the session sees it. Routing parses the same text
 * but uses no session state, so it can run before a session is chosen.
 */
#include "messenger_crypto/session.h"

namespace messenger_crypto {

base::Result<base::Bytes, CryptoError> MessengerSession::try_encrypt(
    const PlainMessage& plaintext) {
  auto message = session_.encrypt(plaintext.view());
  if (!message) return base::fail(CryptoError::EncryptionFailed);
  return base::to_bytes(message->to_json_text());
}

// One of the two fields is set: the session id for a pre-key message, the ratchet key for a normal
// one. Text that does not parse and an absent ratchet key both give nullopt.
std::optional<MessengerSession::Route> MessengerSession::route_of(base::ByteView message_text) {
  auto message = olm::OlmMessage::from_json_text(base::as_text(message_text));
  if (!message) return std::nullopt;
  if (const olm::PreKeyMessage* pre_key = message->pre_key())
    return Route{.session_id = pre_key->session_id()};
  auto ratchet = message->normal()->ratchet_key();
  if (!ratchet) return std::nullopt;
  return Route{.ratchet_key = ratchet->to_base64()};
}

base::Result<PlainMessage, CryptoError> MessengerSession::decrypt(base::ByteView message_text) {
  auto message = olm::OlmMessage::from_json_text(base::as_text(message_text));
  if (!message) return base::fail(CryptoError::MalformedEnvelope);
  auto plaintext = session_.decrypt(*message);
  if (!plaintext) return base::fail(CryptoError::DecryptionFailed);
  return PlainMessage(plaintext->view());
}

base::Result<MessengerSession, CryptoError> MessengerSession::deserialize(
    base::ByteView pickle, std::string peer_curve25519_b64) {
  auto session = olm::Session::from_pickle(pickle);
  if (!session) return base::fail(CryptoError::SerializationError);
  return MessengerSession(std::move(*session), std::move(peer_curve25519_b64));
}

}  // namespace messenger_crypto
