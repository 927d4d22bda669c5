#include "app_lib/network/call_commands.h"

#include "app_lib/app_state.h"
#include "app_lib/contacts/contact_list.h"
#include "app_lib/helpers/personal_relay.h"
#include "app_lib/unlock_steps.h"

namespace app_lib {

CallPolicy call_policy(AppState& state) {
  auto blocked = state.lock()->calls_blocked_reason();
  if (!blocked) return {};
  return {.enabled = false, .reason = std::move(*blocked)};
}

base::Result<void, std::string> call_send(AppState& state, std::string_view chat_id,
                                          std::string_view payload) {
  auto backend = state.lock();
  if (auto blocked = backend->calls_blocked_reason()) return base::fail(std::move(*blocked));
  if (backend->db) {
    if (auto gated = contact_media_gate(*backend, chat_id))
      return base::fail(std::move(*gated));
  }
  if (!backend->worker) return base::fail(std::string("locked"));
  std::string chat_mailbox = backend->chat_mailbox(chat_id);
  if (chat_mailbox.empty()) return base::fail(std::string(kNoRecipientMailbox));
  std::string own_mailbox = backend->my_mailbox();
  RelayTarget target = TRY(checked_send_target(*backend, chat_mailbox));
  // The job keeps a contact id and a chat id; a one-to-one chat's id is its contact's.
  backend->face().texts().call_send(*backend->worker, worker_target(target), std::string(chat_id),
                                    std::string(chat_id), std::move(chat_mailbox),
                                    std::move(own_mailbox), std::string(payload));
  return base::ok();
}

}  // namespace app_lib
