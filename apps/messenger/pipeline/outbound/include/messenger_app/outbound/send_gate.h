// Send gates: whether anything may be sent to a contact, decided from the trust state the
// profile keeps for it. The rule is pure; the other functions read the borrowed profile
// database on its thread.
#pragma once

#include <string_view>

#include "base/bytes.h"
#include "messenger_app/messaging/history.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

// Closed for "Blocked" and "IdentityChanged", and for "PendingInbound" except on a chat whose
// id begins "group-keys:". Trust texts match byte for byte.
bool send_gate_closed(std::string_view trust_state, std::string_view chat_id);

// The rule over the stored trust; a contact without one is open, a failed read is closed.
bool contact_send_gate_closed(messenger_store::EncryptedDb& db, std::string_view contact_id,
                              std::string_view chat_id);

// ContactNotTrusted when the gate is closed for any reason but "IdentityChanged" (which the
// new-session paths let through; sealing applies the full rule).
Result<void> refuse_rise_for_closed_gate(messenger_store::EncryptedDb& db,
                                         std::string_view contact_id, std::string_view chat_id);

// As refuse_rise_for_closed_gate, and on refusal records the text as a "Failed" outgoing row
// first; Store, still refusing, when that row cannot be written.
Result<void> refuse_text_rise_for_closed_gate(messenger_store::EncryptedDb& db,
                                              const HistoryKey& history_key,
                                              std::string_view contact_id, std::string_view chat_id,
                                              std::string_view message_id, base::ByteView text);

// The outgoing row of a send refused before anything left: `status`, the text under the
// history key, now. Store when it cannot be written.
Result<void> put_refused_row(messenger_store::EncryptedDb& db, const HistoryKey& history_key,
                             std::string_view chat_id, std::string_view message_id,
                             base::ByteView text, std::string_view status);

}  // namespace messenger_app::messaging
