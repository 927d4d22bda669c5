// Envelopes built as a peer's device builds them, for the tests of inbound handling: a
// receiving profile whose "primary" and "request" accounts are stored with one-time prekeys and
// envelope keys as a published profile holds them; a sending device that opens its session from
// one of the recipient's bundles and seals payloads in bound frames (with or without its
// opening key, bound to the envelope's id or another), wrapped or not; and the odd envelopes a
// mailbox also holds: copies for devices, "#tag" ids, cover traffic, blobs for foreign keys and
// junk. Single-threaded test helpers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/messaging/peer_wrap_key.h"
#include "messenger_app/testing/trust_profile.h"
#include "messenger_crypto/device_identity.h"
#include "messenger_crypto/envelope_wrap.h"
#include "messenger_crypto/prekey_bundle.h"
#include "messenger_crypto/session.h"
#include "messenger_relay_protocol/envelope.h"

namespace messenger_app::testing {

// A profile that receives, with both slot accounts published.
class RecipientProfile : public TrustProfile {
 public:
  explicit RecipientProfile(size_t one_time_prekeys = 8);

  // A bundle of the slot's publication with the next one-time prekey not yet handed out (the
  // signed prekey alone once they are all out), carrying the slot's envelope key.
  messenger_crypto::PrekeyBundle bundle(std::string_view slot = messaging::kPrimarySlot);
  messenger_crypto::envelope_wrap::WrapPublicKey wrap_key(
      std::string_view slot = messaging::kPrimarySlot);
  // The slot's account as the worker holds it: restored from the stored row.
  messenger_crypto::DeviceIdentity identity(std::string_view slot = messaging::kPrimarySlot);

 private:
  struct Published {
    messenger_crypto::PrekeyPublication publication;
    size_t handed_out = 0;
  };
  std::map<std::string, Published, std::less<>> published_;
};

struct SendOptions {
  bool opening_key = true;               // the sender's 128-byte field, else zeros
  std::optional<std::string> bound_to;   // the id the frame is bound to; the envelope's own
  bool wrapped = true;                   // wrapped to the recipient's envelope key
  std::string mailbox = "mb-recipient";  // the header's recipient mailbox
};

// A peer's device: its identity, its own envelope key and its session to one recipient.
class PeerSender {
 public:
  messenger_crypto::DeviceIdentity identity = messenger_crypto::DeviceIdentity::create();
  messenger_crypto::envelope_wrap::WrapSecret wrap =
      messenger_crypto::envelope_wrap::WrapSecret::generate();

  std::string curve() const { return identity.curve25519_b64(); }
  // The pin a recipient keeps of it: its IdentityPublicKey JSON, the Ed25519 key left empty
  // without `with_ed25519`.
  base::Bytes pin(bool with_ed25519 = true) const;
  // Its opening-key field, signed with its identity key.
  messenger_crypto::OpeningKeyField opening_key() const;

  // Opens the session on `bundle`; envelopes are then wrapped to the bundle's envelope key.
  // Until it hears back every message is a pre-key message of that session.
  void start_session(const messenger_crypto::PrekeyBundle& bundle);
  // Decrypts a reply of the recipient (an Olm message text), after which its messages are
  // normal ones.
  void hear(base::ByteView reply_text);
  messenger_crypto::MessengerSession& session() { return *session_; }

  // The Olm message text of `frame` on its session.
  base::Bytes encrypt(base::ByteView frame);
  // The envelope `id` carrying `payload` as the sender sends it.
  messenger_relay_protocol::Envelope send(std::string_view id, base::ByteView payload,
                                          const SendOptions& options = {});

 private:
  std::optional<messenger_crypto::MessengerSession> session_;
  std::optional<messenger_crypto::envelope_wrap::WrapPublicKey> recipient_wrap_;
};

// The bytes of a text, as payloads are written.
inline base::Bytes text_bytes(std::string_view text) {
  return base::Bytes(text.begin(), text.end());
}
// The JSON Olm message record {"suite","sealed"} of a message text.
base::Bytes olm_record(base::ByteView message_text);
// `inner` wrapped to `recipient`.
base::Bytes wrapped_for(const messenger_crypto::envelope_wrap::WrapPublicKey& recipient,
                        base::ByteView inner);
// An envelope of `sealed_blob` under `id`, in the header's protocol and suite.
messenger_relay_protocol::Envelope relay_envelope(std::string_view id, base::Bytes sealed_blob,
                                                  std::string_view mailbox = "mb-recipient");
// The older id form of a copy for one device: the id, "#" and the device's tag.
std::string tagged_id(std::string_view id, std::string_view device_tag);
// A blob wrapped to a fresh envelope key that nobody holds: it begins with the version 0x01.
base::Bytes foreign_wrap(base::ByteView inner);
// `size` bytes that are no wrap, no Olm record and no cover: they begin with "junk".
base::Bytes junk(size_t size);
// A cover envelope of the recipient, as its cover ping makes them.
messenger_relay_protocol::Envelope cover_of(messenger_store::EncryptedDb& recipient_db,
                                            std::string_view mailbox = "mb-recipient");
// A cover of the recipient whose blob begins, or does not begin, with the envelope wrap's
// version byte. A sealed cover begins with a random byte, so covers are made until one fits
// (about 256 tries for the version byte).
messenger_relay_protocol::Envelope cover_beginning_as_a_wrap(
    messenger_store::EncryptedDb& recipient_db, bool as_a_wrap);

// Adds `count` keys "{prefix}fill-1" … to the key-value table in one statement, each newer than
// what is there, so that a bounded collection can be filled without writing it key by key.
void fill_prefix(TrustProfile& profile, std::string_view prefix, int count);

// How a stand-in receipt send names the contact's device it answers in its notes: nothing for
// "primary", else "@" and the device.
inline std::string device_note(std::string_view device) {
  return device == messaging::kPrimaryDevice ? std::string() : "@" + std::string(device);
}

}  // namespace messenger_app::testing
