/*
 * Passes the sending and the retrying of a text to the session's texts() for the open identity it
 * is given. Whatever a success carries is dropped, so the page learns only that it worked; a
 * failure goes through refuse, which makes the command's error from the core's.
 */
#include "app_lib/commands/text_sends.h"

#include "app_lib/page_refusal.h"
#include "messenger_app/face/session.h"

namespace app_lib::commands {

base::Result<void, std::string> send_message(messenger_app::face::Session& core,
                                             messenger_app::face::OpenIdentity& open,
                                             std::string_view chat_id, std::string_view text) {
  auto sent = core.texts().send(open, chat_id, text);
  if (!sent) return refuse(sent.error());
  return base::ok();
}

base::Result<void, std::string> retry_message(messenger_app::face::Session& core,
                                              messenger_app::face::OpenIdentity& open,
                                              std::string_view chat_id,
                                              std::string_view message_id) {
  auto retried = core.texts().retry(open, chat_id, message_id);
  if (!retried) return refuse(retried.error());
  return base::ok();
}

}  // namespace app_lib::commands
