#include "app_lib/commands/text_sends.h"

#include "app_lib/app_state.h"
#include "app_lib/page_refusal.h"
#include "messenger_app/face/texts.h"

namespace app_lib::commands {

base::Result<void, std::string> send_message(AppState& state, std::string_view chat_id,
                                             std::string_view text) {
  auto backend = state.lock();
  if (!backend->worker || !backend->db) return base::fail(std::string("locked"));
  auto sent = backend->face().texts().send(*backend->db, *backend->worker, backend->onion_proxy(),
                                           chat_id, text);
  if (!sent) return refuse(sent.error());
  return base::ok();
}

base::Result<void, std::string> retry_message(AppState& state, std::string_view chat_id,
                                              std::string_view message_id) {
  auto backend = state.lock();
  if (!backend->worker || !backend->db) return base::fail(std::string("locked"));
  auto retried = backend->face().texts().retry(*backend->db, *backend->worker,
                                               backend->onion_proxy(), chat_id, message_id);
  if (!retried) return refuse(retried.error());
  return base::ok();
}

}  // namespace app_lib::commands
