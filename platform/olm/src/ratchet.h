// The state of the double ratchet behind olm::Session and its steps: the triple Diffie-Hellman
// set-up, root and chain key derivation, and sealing and opening of one message. Internal to
// platform_olm; one caller at a time.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret.h"
#include "message_codec.h"
#include "olm/errors.h"
#include "olm/keys.h"
#include "olm/message.h"
#include "olm/random.h"
#include "olm/session.h"

namespace olm::detail {

struct ChainKey {
  base::Secret<32> key;
  uint32_t index = 0;  // index of the next message key

  ChainKey clone() const { return {key.clone(), index}; }
  base::Secret<32> message_key() const;
  void advance();
};

struct SendingChain {
  Curve25519SecretKey ratchet_secret;
  Curve25519PublicKey ratchet_key;
  ChainKey chain;
};

struct ReceivingChain {
  Curve25519PublicKey ratchet_key;
  ChainKey chain;
};

struct SkippedMessageKey {
  Curve25519PublicKey ratchet_key;
  uint32_t index = 0;
  base::Secret<32> message_key;
};

struct SessionState {
  SessionKeys keys;
  SessionConfig config = SessionConfig::Version2;
  base::Secret<32> root_key;
  std::optional<SendingChain> sending;     // absent until this side starts its next ratchet step
  std::vector<ReceivingChain> receiving;   // newest first, at most kMaxReceivingChains
  std::vector<SkippedMessageKey> skipped;  // oldest first, at most kMaxSkippedMessageKeys

  base::Result<OlmMessage, Error> encrypt(base::ByteView plaintext, const RandomSource& random);
  base::Result<base::SecretBytes, Error> decrypt(const Message& message);
  // An independent copy of every key and chain.
  std::unique_ptr<SessionState> clone() const;
};

// The initiator's state after the triple Diffie-Hellman with the responder's identity key and
// one of its one-time or fallback keys. Draws the base key, then the first ratchet key.
base::Result<std::unique_ptr<SessionState>, Error> outbound_state(
    const Curve25519SecretKey& identity_secret, const Curve25519PublicKey& peer_identity_key,
    const Curve25519PublicKey& peer_one_time_key, SessionConfig config, const RandomSource& random);

// The responder's state for a pre-key message, given the secrets of the own identity key and
// of the one-time or fallback key that the message names. The message is not decrypted here.
base::Result<std::unique_ptr<SessionState>, Error> inbound_state(
    const Curve25519SecretKey& identity_secret, const Curve25519SecretKey& one_time_secret,
    const PreKeyMessage& message, SessionConfig config);

}  // namespace olm::detail
