// The commands that send a one-to-one text and send one again: each is one call to the core's
// texts, straight from the command table, with the identity the state holds open; the core takes
// its lock and settles the rest (the message id, the recipient mailbox, the relay, the contact's
// trust), the worker journals the text, stores its row "Sending" and posts the send, and the
// network work and its outcome come later through the event poll. A text refused before the
// worker took it still leaves a "Failed" row, so that the interface can show it and offer a
// retry. Main thread, not holding the AppState lock (the core takes it); no network work and no
// network lease.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace messenger_app::face {
class Session;
struct OpenIdentity;
}  // namespace messenger_app::face

namespace app_lib::commands {

// The command `send_message`: a chat's id is its contact's id. "locked" without a worker; a
// text over the envelope limit is refused as "text-too-long size=<bytes> limit=<bytes>",
// leaving nothing stored; the refusals of the mailbox, the relay target, the personal-relay
// invite and the contact's trust (page_refusal.h; each leaving a "Failed" row); else the
// worker's answer. The first text to a contact whose request is still unanswered
// ("PendingInbound") makes it "Unverified", on the contact and its threads, and that change
// stays even when the worker refuses.
base::Result<void, std::string> send_message(messenger_app::face::Session& core,
                                             messenger_app::face::OpenIdentity& open,
                                             std::string_view chat_id, std::string_view text);

// The command `retry_message`: the chat's outgoing text `message_id` that ended "Not sent" or
// waits for the network is sent again under its own id, so that it arrives once; its row turns
// "Sending". The same local refusals as a send (none leaves a row of its own: the message has
// one), else the worker's answer ("send-not-retryable" for a row that is no such text).
base::Result<void, std::string> retry_message(messenger_app::face::Session& core,
                                              messenger_app::face::OpenIdentity& open,
                                              std::string_view chat_id,
                                              std::string_view message_id);

}  // namespace app_lib::commands
