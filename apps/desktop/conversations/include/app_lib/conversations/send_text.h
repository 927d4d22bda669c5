// Sending a one-to-one text, and sending one again: everything that can be settled locally (message
// id, recipient mailbox, relay target, the contact's trust) is settled under the AppState lock,
// then the profile's worker journals the text, stores its row "Sending" and posts the send; the
// network work and its outcome come later through the event poll. A text refused before the worker
// took it still leaves a "Failed" row, so that the interface can show it and offer a retry. Main
// thread, under the AppState lock; no network work and no network lease.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace app_lib {

class AppState;

inline constexpr std::string_view kSendContactRead = "send-contact-read";
inline constexpr std::string_view kSendContactWrite = "send-contact-write";
// Who every message sent from this device is from.
inline constexpr std::string_view kOwnSenderId = "me";
// The refusal of a text longer than one envelope holds, as "text-too-long size=<bytes>
// limit=<bytes>" (text_too_long_refusal); the limit is the core's sealing limit.
inline constexpr std::string_view kTextTooLong = "text-too-long";
std::string text_too_long_refusal(size_t size);

// The command `send_message`: a chat's id is its contact's id. A text over the envelope limit
// is refused first, leaving nothing stored. "locked" without a worker; the
// refusal texts of the mailbox, the relay target, the personal-relay invite and the contact's
// trust (each leaving a "Failed" row); else the worker's answer. The first text to a contact
// whose request is still unanswered ("PendingInbound") makes it "Unverified", on the contact
// and its threads, and that change stays even when the worker refuses.
base::Result<void, std::string> send_message(AppState& state, std::string_view chat_id,
                                             std::string_view text);

// The command `retry_message`: the chat's outgoing text `message_id` that ended "Not sent" or
// waits for the network is sent again under its own id, so that it arrives once; its row turns
// "Sending". The same local refusals as a send (none leaves a row of its own: the message has
// one), else the worker's answer ("send-not-retryable" for a row that is no such text).
base::Result<void, std::string> retry_message(AppState& state, std::string_view chat_id,
                                              std::string_view message_id);

}  // namespace app_lib
