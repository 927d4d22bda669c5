// One attempt at a delivery receipt: the retry schedule's permission, the attempt counted and
// saved before anything is sealed or sent (a failed seal or write still uses it up), and the
// enqueue request to write: the receipt sealed once, on the first attempt, and its sealed bytes
// given again byte for byte on every later one, until the contact's session or mailbox changes
// and the receipt is abandoned. Synchronous, on the thread that owns the profile's store handle;
// the caller lends the session for the call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "messenger_app/messaging/history.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_crypto/session.h"
#include "messenger_relay_protocol/mailbox.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

// "receipts:" and the contact id: the chat under which sealed receipts are recorded and the
// send gate is asked.
std::string receipt_chat(std::string_view contact_id);

namespace receipt_retry {

// The request for the receipt of `message_id`, named `envelope_name`, to `mailbox`, living at
// most `term` seconds and never past the entry's seven days, for the contact's `device` in its
// `session`: "primary", wrapped for the envelope key stored for the contact, or a device of the
// contact's signed list, as a copy marked for it and wrapped for the key its entry publishes.
// Nothing when no attempt may be made now (expired, exhausted, not yet due, the message came
// from another device, gate closed, session not for sending, no envelope key of the device, or
// a kept receipt from another session or for another mailbox, which is then dropped from the
// ack-wait list). Errors: the retry state's, Crypto for a missing entry,
// the sealing's; Store when the sealed receipt's row or the kept bytes cannot be written.
Result<std::optional<messenger_relay_protocol::EnqueueRequest>> prepare_ack_attempt(
    messenger_store::EncryptedDb& db, messenger_crypto::MessengerSession& session,
    std::string_view contact_id, std::string_view device, const HistoryKey& history_key,
    std::string_view message_id,
    std::string_view envelope_name, std::string_view mailbox, uint32_t term, uint64_t now);

}  // namespace receipt_retry
}  // namespace messenger_app::messaging
