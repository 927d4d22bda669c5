/*
 * Decides from a contact's stored trust state whether a message may go out to a chat, and writes
 * the row of a refused one. The rules sit in send_gate_closed, which looks only at its arguments;
 * the functions that read the state from the store treat a failed read as a closed gate.
 */
#include "messenger_app/outbound/send_gate.h"

#include "messenger_store/chat_ids.h"
#include "messenger_store/chats.h"
#include "messenger_store/contacts.h"

namespace messenger_app::messaging {

namespace store = messenger_store;

bool send_gate_closed(std::string_view trust_state, std::string_view chat_id) {
  if (trust_state == store::kTrustBlocked || trust_state == store::kTrustIdentityChanged)
    return true;
  // A pending inbound contact can be sent key-chat messages, but nothing in other kinds of chat.
  if (trust_state == store::kTrustPendingInbound)
    return store::chat_kind(chat_id) != store::ChatKind::GroupKeys;
  return false;
}

bool contact_send_gate_closed(store::EncryptedDb& db, std::string_view contact_id,
                              std::string_view chat_id) {
  auto trust = store::get_crypto_contact_trust(db, contact_id);
  if (!trust) return true;
  // A contact with no stored state leaves the gate open.
  return *trust && send_gate_closed(**trust, chat_id);
}

Result<void> refuse_rise_for_closed_gate(store::EncryptedDb& db, std::string_view contact_id,
                                         std::string_view chat_id) {
  auto trust = store::get_crypto_contact_trust(db, contact_id);
  if (!trust) return base::fail(MessagingError::Kind::ContactNotTrusted);
  // A changed identity passes here although send_gate_closed counts it as closed; seal_enqueue
  // still refuses it, with a failed row when asked for one.
  if (*trust && **trust != store::kTrustIdentityChanged && send_gate_closed(**trust, chat_id))
    return base::fail(MessagingError::Kind::ContactNotTrusted);
  return base::ok();
}

Result<void> refuse_text_rise_for_closed_gate(store::EncryptedDb& db, const HistoryKey& history_key,
                                              std::string_view contact_id, std::string_view chat_id,
                                              std::string_view message_id, base::ByteView text) {
  auto allowed = refuse_rise_for_closed_gate(db, contact_id, chat_id);
  if (allowed) return allowed;
  // Keeps the refused text in the chat as failed. If this write fails, its error is returned in
  // place of the refusal.
  TRY(put_refused_row(db, history_key, chat_id, message_id, text, store::kStatusFailed));
  return allowed;
}

Result<void> put_refused_row(store::EncryptedDb& db, const HistoryKey& history_key,
                             std::string_view chat_id, std::string_view message_id,
                             base::ByteView text, std::string_view status) {
  const base::Bytes body = encrypt_history(history_key, text);
  TRY(store::put_chat_message(db, {.message_id = message_id,
                                   .chat_id = chat_id,
                                   .direction = "out",
                                   .relay_envelope_id = std::nullopt,
                                   .status = status,
                                   .body = body}));
  return base::ok();
}

}  // namespace messenger_app::messaging
