// MessengerSession: one Olm session (configuration version 2 for every new session) with one
// peer device, encrypting and decrypting Olm message texts {"type":0|1,"body":…}, stored as its
// pickle between uses. Move-only value; one caller at a time.
#pragma once

#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret.h"
#include "messenger_crypto/crypto_error.h"
#include "messenger_crypto/plain_message.h"
#include "olm/message.h"
#include "olm/session.h"

namespace messenger_crypto {

class MessengerSession {
 public:
  // `peer_curve25519_b64` may be empty.
  MessengerSession(olm::Session session, std::string peer_curve25519_b64)
      : session_(std::move(session)), peer_curve25519_b64_(std::move(peer_curve25519_b64)) {}

  std::string session_id() const { return session_.session_id(); }
  const std::string& peer_curve25519_b64() const { return peer_curve25519_b64_; }
  // Whether a pre-key message was sent by the other end of this very session.
  bool matches(const olm::PreKeyMessage& message) const { return session_.matches(message); }

  // Whether any message of the peer has been decrypted on this session; until then every
  // message sent is a pre-key message.
  bool has_received_message() const { return session_.has_received_message(); }

  // A pre-key message text until the peer has been heard, then normal ones. EncryptionFailed
  // when the peer's ratchet key is non-contributory or the chain is spent.
  base::Result<base::Bytes, CryptoError> try_encrypt(const PlainMessage& plaintext);
  // MalformedEnvelope for text that is not an Olm message; DecryptionFailed for a message of
  // another session, altered or replayed. The session is unchanged on failure.
  base::Result<PlainMessage, CryptoError> decrypt(base::ByteView message_text);

  // An independent duplicate in the same state, without a pickle round trip.
  MessengerSession clone() const { return MessengerSession(session_.clone(), peer_curve25519_b64_); }

  // The Olm session pickle JSON, which holds the session's secrets; never empty. The peer text
  // is not part of it.
  base::SecretBytes serialize() const { return session_.pickle(); }
  // Where a received message text belongs, read without any session: a pre-key message names
  // its session's id; a normal message its sender's ratchet key (base64), which names the chain
  // it continues on the one session that has heard that key. Nothing for text that is no Olm
  // message or whose ratchet key cannot be read.
  struct Route {
    std::string session_id;   // of a pre-key message
    std::string ratchet_key;  // of a normal message
  };
  static std::optional<Route> route_of(base::ByteView message_text);

  // SerializationError for bytes that are not a session pickle.
  static base::Result<MessengerSession, CryptoError> deserialize(base::ByteView pickle,
                                                                 std::string peer_curve25519_b64);

 private:
  olm::Session session_;
  std::string peer_curve25519_b64_;
};

}  // namespace messenger_crypto
