/*
 * Turns one plaintext for a contact's primary device into a relay request and returns it with the
 * encrypted body for the local history; sending is left to the caller. The gates come first, so a
 * closed one or a missing wrap key stops the message before the session has moved. Then the frame
 * is padded, encrypted by the session and wrapped for the recipient, and the advanced session is
 * stored before the request is returned. Group controls in a key chat take a shortcut: a repeat
 * gets the request stored by the first sealing.
 */
#include "messenger_app/outbound/seal_enqueue.h"

#include <optional>
#include <string>

#include "json/codec.h"
#include "messenger_app/delivery/enqueue_requests.h"
#include "messenger_app/groups/payloads.h"
#include "messenger_app/messaging/contact_trust.h"
#include "messenger_app/messaging/envelope_id.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/messaging/padded_frame.h"
#include "messenger_app/messaging/peer_wrap_key.h"
#include "messenger_app/outbound/send_gate.h"
#include "messenger_app/receipts/receipt_retry.h"
#include "messenger_crypto/encrypted_envelope.h"
#include "messenger_crypto/envelope_wrap.h"
#include "messenger_store/chat_ids.h"
#include "messenger_store/chats.h"
#include "messenger_store/contact_keys.h"
#include "messenger_store/contacts.h"
#include "messenger_store/device_keys.h"
#include "messenger_store/kv.h"
#include "messenger_store/sessions.h"

namespace messenger_app::messaging {

namespace store = messenger_store;

namespace {

constexpr std::string_view kGroupControlLabel = "group-primary-control-v2";

bool is_group_control_on_key_chat(std::string_view chat_id, base::ByteView plaintext) {
  return store::chat_kind(chat_id) == store::ChatKind::GroupKeys &&
         groups::is_group_control(plaintext);
}

}  // namespace

// Until the peer has been heard from in this session, a frame carries the field made from our own
// identity; afterwards the result is an empty optional, which is a success. A null own makes the
// primary identity load from the store, and a missing or unreadable one fails with Crypto.
Result<std::optional<messenger_crypto::OpeningKeyField>> opening_key_field_for(
    store::EncryptedDb& db, const messenger_crypto::MessengerSession& session,
    const messenger_crypto::DeviceIdentity* own) {
  if (session.has_received_message()) return std::optional<messenger_crypto::OpeningKeyField>();
  if (own) return std::optional(TRY(own_opening_key_field(db, *own)));
  auto identity = TRY(store::get_crypto_identity(db, kPrimaryDevice));
  if (!identity) return base::fail(MessagingError::Kind::Crypto);
  auto stored = messenger_crypto::DeviceIdentity::deserialize(identity->private_blob.view());
  if (!stored) return base::fail(MessagingError::Kind::Crypto);
  return std::optional(TRY(own_opening_key_field(db, *stored)));
}

Result<SealedEnqueue> seal_enqueue(store::EncryptedDb& db,
                                   messenger_crypto::MessengerSession& session,
                                   std::string_view contact_id, std::string_view chat_id,
                                   std::string_view recipient_mailbox,
                                   const HistoryKey& history_key, std::string_view message_id,
                                   base::ByteView plaintext, bool record_row, uint32_t ttl_secs,
                                   const messenger_crypto::DeviceIdentity* own) {
  // Both limits are inclusive. These two refusals return directly, so they leave no row even when
  // record_row is set.
  if (message_id.empty() || message_id.size() > kMaxMessageId)
    return base::fail(MessagingError::Kind::Crypto);
  if (plaintext.size() > kMaxSealedPlaintext)
    return base::fail(MessagingError::text_too_long(plaintext.size(), kMaxSealedPlaintext));

  // A refusal leaves its row when asked to; a failed row write turns it into Store.
  auto refuse = [&](MessagingError error, std::string_view status) -> Result<SealedEnqueue> {
    if (record_row) TRY(put_refused_row(db, history_key, chat_id, message_id, plaintext, status));
    return base::fail(std::move(error));
  };

  if (!TRY(store::crypto_session_send_allowed(db, contact_id, kPrimaryDevice)))
    return refuse(MessagingError::Kind::SessionStale, store::kStatusFailed);
  // A contact with no stored trust state passes; only a state that closes the gate for this chat
  // refuses.
  if (auto trust = TRY(store::get_crypto_contact_trust(db, contact_id));
      trust && send_gate_closed(*trust, chat_id))
    return refuse(MessagingError::Kind::ContactNotTrusted, store::kStatusFailed);
  const auto wrap_key = peer_wrap_key(db, contact_id, kPrimaryDevice);
  // Unlike the two refusals above, this one leaves its row as sending and not as failed.
  if (!wrap_key)
    return refuse(MessagingError::Kind::RecipientHasNoEnvelopeKey, store::kStatusSending);

  // A group control is sealed once: its request is stored under a name of everything that
  // determines it and given again, without touching the session.
  std::optional<std::string> control_key;
  std::optional<store::TxScope> tx;
  if (is_group_control_on_key_chat(chat_id, plaintext)) {
    const std::string session_id = session.session_id();
    // A change in one input gives another name. After a new session with the contact, for example,
    // the same control with the same message id finds no stored request and is sealed again for
    // that session.
    control_key = std::string(store::kGroupPrimaryOutPrefix)
                      .append(envelope_id::keyed(
                          history_key.view(), kGroupControlLabel,
                          {base::as_bytes(contact_id), base::as_bytes(recipient_mailbox),
                           base::as_bytes(session_id), base::ByteView(wrap_key->bytes()),
                           base::as_bytes(message_id), plaintext}));
    if (auto stored = TRY(store::read_blob(db, *control_key))) {
      auto request = wire_json::from_json<messenger_relay_protocol::EnqueueRequest>(*stored);
      if (!request) return base::fail(MessagingError::Kind::Store);
      // Only the request was stored, so the history body is encrypted again here.
      return SealedEnqueue{std::move(*request), encrypt_history(history_key, plaintext)};
    }
    // The session row and the stored request are committed together at the end. A saved session
    // step without its request would make the next repeat seal a second envelope.
    tx.emplace(TRY(db.immediate_tx()));
  }

  if (record_row && !TRY(store::chat_message_exists(db, message_id))) {
    // Best effort: a new message to the contact gives its stalled receipts another round.
    (void)receipt_retry::resume(db, contact_id, std::nullopt, std::nullopt, unix_now_secs());
  }

  const auto field = TRY(opening_key_field_for(db, session, own));
  base::Bytes frame = pad_bound(base::as_bytes(message_id), plaintext, field);
  messenger_crypto::PlainMessage framed(frame);
  // The frame contains the plaintext, so it is overwritten before any of the returns below can
  // free it.
  base::wipe(frame.data(), frame.size());
  // Encrypting advances the session in memory, and the row written below must hold that new state:
  // going on from an older one would use a message key twice.
  auto ciphertext = session.try_encrypt(framed);
  if (!ciphertext) return refuse(MessagingError::Kind::Crypto, store::kStatusFailed);

  const std::string envelope_json = wire_json::to_json(messenger_crypto::EncryptedEnvelope{
      .suite = messenger_crypto::MessengerCryptoSuite::OlmV1, .sealed = std::move(*ciphertext)});
  auto sealed = messenger_crypto::envelope_wrap::wrap(*wrap_key, base::as_bytes(envelope_json));
  if (!sealed) return base::fail(MessagingError::Kind::Crypto);

  // The session row also carries the contact's trust fields, so the present ones are read first
  // and passed on; sealing must not change them.
  const SessionTrust trust = preserved_trust(db, contact_id);
  const base::SecretBytes pickle = session.serialize();
  TRY(store::put_crypto_session(db, {.contact_id = contact_id,
                                     .device_id = kPrimaryDevice,
                                     .session_id = session.session_id(),
                                     .session_blob = pickle.view(),
                                     .trust_state = trust.trust_state,
                                     .safety_number_hash = trust.safety_number_hash,
                                     .stale_after_restore = trust.stale_after_restore}));

  SealedEnqueue out{.history_body = encrypt_history(history_key, plaintext)};
  out.request = TRY(
      enqueue_request_for_sealed(db, recipient_mailbox, message_id, std::move(*sealed), ttl_secs));
  if (control_key) {
    // What is kept under this prefix is bounded by kGroupControlRequestsKept; a repeat whose
    // request is gone is sealed anew.
    TRY(store::put_bounded_value(db, store::kGroupPrimaryOutPrefix, *control_key,
                                 base::as_bytes(wire_json::to_json(out.request)),
                                 kGroupControlRequestsKept));
    TRY(tx->commit());
  }
  return out;
}

}  // namespace messenger_app::messaging
