/*
 * Both commands start from the same blocking reason, and call_send goes on through a chain of
 * early returns, so a payload reaches the worker only after each check has passed.
 */
#include "app_lib/network/call_commands.h"

#include "app_lib/app_state.h"
#include "app_lib/contacts/contact_list.h"
#include "app_lib/page_refusal.h"
#include "app_lib/unlock_steps.h"

namespace app_lib {

CallPolicy call_policy(AppState& state) {
  auto blocked = state.lock()->calls_blocked_reason();
  // A default CallPolicy already means allowed: enabled is true and the reason is empty.
  if (!blocked) return {};
  return {.enabled = false, .reason = std::move(*blocked)};
}

base::Result<void, std::string> call_send(AppState& state, std::string_view chat_id,
                                          std::string_view payload) {
  auto backend = state.lock();
  if (auto blocked = backend->calls_blocked_reason()) return base::fail(std::move(*blocked));
  // The contact's approval is answered before the worker is looked for, as the page has it.
  if (backend->db) {
    if (auto gated = contact_media_gate(*backend, chat_id)) return base::fail(std::move(*gated));
  }
  // The store is tested again because the gate above is skipped without one, and both pointers are
  // dereferenced next.
  if (!backend->worker || !backend->db) return base::fail(std::string("locked"));
  auto sent = backend->face().texts().send_call(*backend->db, *backend->worker,
                                                backend->onion_proxy(), chat_id, payload);
  if (!sent) return refuse(sent.error());
  return base::ok();
}

}  // namespace app_lib
