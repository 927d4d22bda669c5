// First messages: the pre-key messages that open inbound sessions.
#include "key_text.h"
#include "messenger_crypto/device_identity.h"

namespace messenger_crypto {

namespace {

// Success guarantees that pre_key() is set, which both callers rely on when they dereference it.
base::Result<olm::OlmMessage, CryptoError> read_first_message(base::ByteView message_text) {
  auto message = olm::OlmMessage::from_json_text(base::as_text(message_text));
  if (!message) return base::fail(CryptoError::MalformedEnvelope);
  if (!message->pre_key()) return base::fail(CryptoError::FirstMessageNotPrekey);
  return std::move(*message);
}

base::Result<void, CryptoError> check_sender(const olm::PreKeyMessage& message,
                                             std::optional<std::string_view> expected_sender) {
  // With no expected sender, any identity key is accepted, and the caller learns it from the
  // result.
  if (!expected_sender) return base::ok();
  const olm::Curve25519PublicKey expected = TRY(detail::read_curve25519(*expected_sender));
  // Compares decoded keys, not their texts. An expected text that cannot be read has already
  // failed as BadKeyEncoding.
  if (expected != message.keys().identity_key) return base::fail(CryptoError::IdentityKeyChanged);
  return base::ok();
}

IdentityPublicKey sender_of(const olm::PreKeyMessage& message) {
  // A pre-key message carries only the Curve25519 identity key, so the Ed25519 text stays empty.
  return {"", message.keys().identity_key.to_base64()};
}

}  // namespace

base::Result<InboundFirst, CryptoError> DeviceIdentity::accept_inbound_first(
    base::ByteView message_text, std::optional<std::string_view> expected_sender) {
  const olm::OlmMessage message = TRY(read_first_message(message_text));
  return accept_prekey_message(*message.pre_key(), expected_sender);
}

base::Result<InboundFirst, CryptoError> DeviceIdentity::accept_prekey_message(
    const olm::PreKeyMessage& message, std::optional<std::string_view> expected_sender) {
  // Comes before the session is created, because creating it can use up a one-time key of the
  // account; a message from the wrong sender must not cost one.
  TRY(check_sender(message, expected_sender));
  auto inbound = account_.create_inbound_session(message, olm::SessionConfig::Version2);
  if (!inbound) return base::fail(CryptoError::SessionCreationFailed);
  IdentityPublicKey sender = sender_of(message);
  // Braced initialisers run left to right, so the session copies the sender's key text before
  // sender is moved.
  return InboundFirst{MessengerSession(std::move(inbound->session), sender.curve25519_b64),
                      PlainMessage(inbound->plaintext.view()), std::move(sender)};
}

// Tries the stored sessions first, then the guard, and only then opens a new session. The result
// holds either a new session or a pointer into stored, so that pointer lives no longer than the
// caller's storage.
base::Result<GuardedFirst, CryptoError> DeviceIdentity::accept_inbound_first_guarded(
    base::ByteView message_text, std::optional<std::string_view> expected_sender,
    FirstMessageGuard& guard, std::span<MessengerSession> stored) {
  const olm::OlmMessage message = TRY(read_first_message(message_text));
  const olm::PreKeyMessage& pre_key = *message.pre_key();
  const FirstMessageGuard::Marker marker = FirstMessageGuard::marker(pre_key.session_id());

  // Until it hears back, the sender sends every message of its session as a pre-key message
  // with the same keys; those belong to the session already opened, not to a replay.
  for (MessengerSession& session : stored) {
    if (!session.matches(pre_key)) continue;
    TRY(check_sender(pre_key, expected_sender));
    // A message this session has already decrypted fails here, and the guard is left as it was.
    PlainMessage plaintext = TRY(session.decrypt(message_text));
    // Recorded here too, so the same first message is still refused once this session is no longer
    // among the stored ones.
    guard.record(marker);
    return GuardedFirst{std::nullopt, &session, std::move(plaintext), sender_of(pre_key)};
  }

  // Must follow the loop. If a sender's messages 1 and 2 are both pre-key messages of one session,
  // message 1 records the marker and message 2 carries the same one; testing the guard first would
  // refuse message 2.
  if (guard.contains(marker)) return base::fail(CryptoError::ReplayedFirstMessage);
  InboundFirst first = TRY(accept_prekey_message(pre_key, expected_sender));
  // Recorded only after success, so a message that failed to open a session can be tried again.
  guard.record(marker);
  return GuardedFirst{std::move(first.session), nullptr, std::move(first.plaintext),
                      std::move(first.sender)};
}

}  // namespace messenger_crypto
