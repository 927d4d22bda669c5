#include "messenger_app/messaging/send_failure.h"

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

}  // namespace messenger_app::messaging
