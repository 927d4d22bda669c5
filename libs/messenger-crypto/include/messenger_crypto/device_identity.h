// DeviceIdentity: the long-term one-to-one identity of one device, exactly one Olm account. It
// signs with its Ed25519 identity key, makes and publishes prekeys, vouches for its envelope
// key and accepts the first messages of inbound sessions. It holds private keys; its owner
// stores its pickle in the encrypted profile database. Move-only value; one caller at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret.h"
#include "messenger_crypto/crypto_error.h"
#include "messenger_crypto/envelope_wrap.h"
#include "messenger_crypto/first_message_guard.h"
#include "messenger_crypto/identity_public_key.h"
#include "messenger_crypto/opening_key_field.h"
#include "messenger_crypto/plain_message.h"
#include "messenger_crypto/prekeys.h"
#include "messenger_crypto/session.h"
#include "olm/account.h"

namespace messenger_crypto {

struct PrekeyBundle;

// A session opened by a first message. A pre-key message carries no Ed25519 key, so
// `sender.ed25519_b64` is empty; `sender.curve25519_b64` is the session's peer text.
struct InboundFirst {
  MessengerSession session;
  PlainMessage plaintext;
  IdentityPublicKey sender;
};

// What a guarded first message gave: a new session, or a later pre-key message of a session the
// caller already holds (its peer sends pre-key messages until it hears back), decrypted with it.
struct GuardedFirst {
  std::optional<MessengerSession> opened;
  MessengerSession* continued = nullptr;  // one of the caller's stored sessions, changed
  PlainMessage plaintext;
  IdentityPublicKey sender;
};

class DeviceIdentity {
 public:
  static DeviceIdentity create();

  // The account pickle JSON; never empty.
  base::SecretBytes serialize() const { return account_.pickle(); }
  // SerializationError for bytes that are not an account pickle.
  static base::Result<DeviceIdentity, CryptoError> deserialize(base::ByteView pickle);

  IdentityPublicKey public_key() const;
  std::string curve25519_b64() const;
  // Plain Ed25519 over exactly `message`; checked by verify_identity_signature.
  std::string sign(base::ByteView message) const;

  // Makes a new fallback key and signs it; the previous one keeps opening first messages until
  // forget_fallback_key. Not marked published here.
  base::Result<SignedPrekey, CryptoError> generate_signed_prekey();
  // Makes `count` one-time keys (at most olm::kMaxOneTimeKeys: more would only push out the
  // first) and returns every unpublished one, then marks all keys published, the current
  // fallback key included.
  std::vector<OneTimePrekey> generate_one_time_prekeys(size_t count);
  // The one-time keys not yet used up by first messages.
  size_t held_one_time_prekeys() const { return account_.one_time_key_count(); }
  // A fresh signed prekey, then `count` one-time prekeys; no envelope key yet.
  base::Result<PrekeyPublication, CryptoError> build_publication(size_t count, uint32_t generation);
  // Keeps `signed_prekey` once it proves to be this account's: BadSignedPrekeySignature for an
  // unreadable or foreign signature, BadKeyEncoding for an unreadable key; no key is made then.
  base::Result<PrekeyPublication, CryptoError> build_publication_keeping_signed_prekey(
      SignedPrekey signed_prekey, size_t count, uint32_t generation);
  // True when a previous fallback key was dropped.
  bool forget_fallback_key() { return account_.forget_old_fallback_key(); }

  SignedEnvelopeKey sign_envelope_key(const envelope_wrap::WrapPublicKey& key) const;
  OpeningKeyField opening_key_field(const envelope_wrap::WrapPublicKey& key) const;

  // Opens the session that a first message starts, consuming its one-time key.
  // MalformedEnvelope for text that is not an Olm message, FirstMessageNotPrekey for a normal
  // message, and the errors of accept_prekey_message.
  base::Result<InboundFirst, CryptoError> accept_inbound_first(
      base::ByteView message_text, std::optional<std::string_view> expected_sender = {});
  // As accept_inbound_first, against replays: a message whose marker `guard` holds is refused
  // with ReplayedFirstMessage, unless it belongs to one of `stored`, which then decrypts it
  // (DecryptionFailed when that fails). On success the marker is recorded; on failure the guard
  // is unchanged.
  base::Result<GuardedFirst, CryptoError> accept_inbound_first_guarded(
      base::ByteView message_text, std::optional<std::string_view> expected_sender,
      FirstMessageGuard& guard, std::span<MessengerSession> stored = {});
  // BadKeyEncoding for an unreadable expected key, IdentityKeyChanged when the message's sender
  // is another, SessionCreationFailed when the message does not open (e.g. its one-time key is
  // gone). The account is unchanged on failure.
  base::Result<InboundFirst, CryptoError> accept_prekey_message(
      const olm::PreKeyMessage& message, std::optional<std::string_view> expected_sender = {});

 private:
  friend base::Result<MessengerSession, CryptoError> start_outbound_session(
      const DeviceIdentity& own, const PrekeyBundle& bundle);

  explicit DeviceIdentity(olm::Account account) : account_(std::move(account)) {}
  PrekeyPublication publication(SignedPrekey signed_prekey, size_t count, uint32_t generation);
  std::array<uint8_t, olm::kSignatureSize> sign_statement(
      const envelope_wrap::WrapPublicKey& key) const;

  olm::Account account_;
};

}  // namespace messenger_crypto
