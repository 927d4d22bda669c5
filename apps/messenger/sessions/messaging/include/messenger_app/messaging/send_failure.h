// Why an outgoing message ended "Not sent": the failure code the interface explains it by
// ("relay-unreachable", "contact-not-trusted", ...), kept under "send_failure:{message}" for as
// long as the row stays failed, beside the row, whose body is the message itself and whose
// status is only a state's name. Free functions on a borrowed profile database, on its thread;
// the writes join the caller's transaction.
#pragma once

#include <string>
#include <string_view>

#include "messenger_app/messaging/messaging_error.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

inline constexpr std::string_view kSendFailurePrefix = "send_failure:";

std::string send_failure_key(std::string_view message_id);  // "send_failure:{message}"

Result<void> record_send_failure(messenger_store::EncryptedDb& db, std::string_view message_id,
                                 std::string_view code);
// Nothing stored is no error.
Result<void> clear_send_failure(messenger_store::EncryptedDb& db, std::string_view message_id);

}  // namespace messenger_app::messaging
