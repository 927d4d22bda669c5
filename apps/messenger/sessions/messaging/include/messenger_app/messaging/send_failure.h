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
// The reason of an outgoing file whose upload an earlier run of the program left unfinished: no
// failure event carries it, only the row that the next start turns "Not sent".
inline constexpr std::string_view kSendInterrupted = "send-interrupted";

std::string send_failure_key(std::string_view message_id);  // "send_failure:{message}"

Result<void> record_send_failure(messenger_store::EncryptedDb& db, std::string_view message_id,
                                 std::string_view code);
// Nothing stored is no error.
Result<void> clear_send_failure(messenger_store::EncryptedDb& db, std::string_view message_id);
// Turns the outgoing row "Failed" and keeps `code` as its reason, in one transaction of its own
// (Store inside another one); false, writing nothing, when there is no such row.
Result<bool> fail_with_reason(messenger_store::EncryptedDb& db, std::string_view message_id,
                              std::string_view code);

}  // namespace messenger_app::messaging
