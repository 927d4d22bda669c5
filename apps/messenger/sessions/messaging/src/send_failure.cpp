/*
 * Keeps the code of a failed send in a blob named after the message id, apart from the message row
 * itself. fail_with_reason writes the row's status and the code in one transaction, so neither is
 * committed without the other.
 */
#include "messenger_app/messaging/send_failure.h"

#include "messenger_store/chats.h"
#include "messenger_store/kv.h"

namespace messenger_app::messaging {

std::string send_failure_key(std::string_view message_id) {
  return std::string(kSendFailurePrefix).append(message_id);
}

Result<void> record_send_failure(messenger_store::EncryptedDb& db, std::string_view message_id,
                                 std::string_view code) {
  TRY(messenger_store::put_blob(db, send_failure_key(message_id), base::as_bytes(code)));
  return base::ok();
}

Result<void> clear_send_failure(messenger_store::EncryptedDb& db, std::string_view message_id) {
  TRY(messenger_store::delete_blob(db, send_failure_key(message_id)));
  return base::ok();
}

Result<bool> fail_with_reason(messenger_store::EncryptedDb& db, std::string_view message_id,
                              std::string_view code) {
  messenger_store::TxScope tx = TRY(db.immediate_tx());
  // When no row takes the new status, the scope ends without a commit and no code is stored for
  // the message.
  if (!TRY(messenger_store::update_chat_message_status(db, message_id,
                                                       messenger_store::kStatusFailed)))
    return false;
  TRY(record_send_failure(db, message_id, code));
  TRY(tx.commit());
  return true;
}

}  // namespace messenger_app::messaging
