/*
 * Mirrors the outcome of a send, and later the recipient's acknowledgement, into the profile's
 * outbox. Chat and relay references are blinded before they are written. Recording is best effort:
 * without a profile directory, key or outbox the functions return silently.
 */
#include "messenger_app/messaging/outbox_recording.h"

#include "blake3/blake3.h"
#include "messenger_app/messaging/blinding_key.h"
#include "messenger_outbox/outbox.h"

namespace messenger_app::messaging {

namespace {

using core_protocol::types::DeliveryState;

// Keyed hashing gives the same reference the same id under one key, so entries of one chat share a
// conversation id.
std::string opaque_id(const BlindingKey& key, base::ByteView reference) {
  return messenger_outbox::OpaqueId::from_keyed_blinding(blake3::keyed_hash(key.view(), reference))
      .text();
}

// The letter of a one-to-one message, as the send side enqueues it.
messenger_outbox::MessageInput one_to_one_letter(std::string conversation_id,
                                                 std::string_view message_id) {
  messenger_outbox::MessageInput letter;
  letter.conversation_id = std::move(conversation_id);
  // The body is the message id, not the message text, which lets the acknowledgement side rebuild
  // the same letter.
  letter.body = base::Bytes(message_id.begin(), message_id.end());
  return letter;
}

}  // namespace

void record_send_in_outbox(messenger_store::EncryptedDb& db, std::string_view chat_id,
                           std::string_view message_id, const relay_receipts::WriteQuorum& quorum,
                           ChatStatus reached) {
  std::optional<std::filesystem::path> dir = db.profile_dir();
  if (!dir) return;
  auto blinding = load_or_create_blinding_key(db);
  if (!blinding) return;
  auto outbox = messenger_outbox::Outbox::open(*dir, kOutboxReceiptQuorum);
  if (!outbox) return;

  auto entry =
      outbox->enqueue(one_to_one_letter(opaque_id(*blinding, base::as_bytes(chat_id)), message_id));
  if (!entry) return;
  const std::string& cid = entry->cid;
  // The entry is walked through the states in order, and a refused step ends the recording.
  if (!outbox->transition(cid, DeliveryState::Encrypting)) return;
  if (!outbox->transition(cid, DeliveryState::Sending)) return;

  for (const relay_receipts::RelayKey& relay : quorum.accepted()) {  // a std::set: ascending
    (void)outbox->record_relay_receipt(cid, opaque_id(*blinding, relay));
  }
  switch (reached) {
    case ChatStatus::AcceptedByRelay:
      // Quorum is tried only once AcceptedByRelay has been taken; the receipts were recorded
      // above.
      if (outbox->transition(cid, DeliveryState::AcceptedByRelay)) {
        (void)outbox->transition(cid, DeliveryState::Quorum);
      }
      break;
    case ChatStatus::Degraded:
      (void)outbox->transition(cid, DeliveryState::AcceptedByRelay);
      break;
    // Any status other than the two above is recorded as Failed.
    default:
      (void)outbox->transition(cid, DeliveryState::Failed);
      break;
  }
}

void record_recipient_ack_in_outbox(messenger_store::EncryptedDb& db, std::string_view message_id) {
  std::optional<std::filesystem::path> dir = db.profile_dir();
  if (!dir) return;
  auto outbox = messenger_outbox::Outbox::open(*dir, kOutboxReceiptQuorum);
  if (!outbox) return;
  for (const std::string& cid : outbox->pending()) {
    std::optional<messenger_outbox::Entry> entry = outbox->get(cid);
    if (!entry) continue;
    // The entry already holds the blinded conversation id, so neither chat id nor key is needed:
    // the letter is rebuilt with this message id, and an equal cid identifies the entry.
    if (messenger_outbox::compute_cid(one_to_one_letter(entry->conversation_id, message_id)) != cid)
      continue;
    (void)outbox->record_recipient_ack(cid);
    // At most one entry is acknowledged per call; without a match nothing changes.
    return;
  }
}

}  // namespace messenger_app::messaging
