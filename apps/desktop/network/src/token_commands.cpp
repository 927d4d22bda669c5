#include "app_lib/network/token_commands.h"

#include "app_lib/app_state.h"
#include "app_lib/network_operation.h"
#include "app_lib/page_refusal.h"
#include "messenger_app/face/relays.h"

namespace app_lib {

base::Result<uint64_t, std::string> anti_spam_token_count(AppState& state) {
  auto backend = state.lock();
  if (!backend->db) return base::fail(std::string("locked"));
  return worded(backend->face().relays().anti_spam_token_count(*backend->db));
}

base::Result<void, std::string> set_require_token(AppState& state, bool require) {
  auto lease = TRY(begin_network_operation(state));
  RelayTarget target;
  std::string mailbox;
  base::Bytes owner_token;
  messenger_app::face::Relays* relays = nullptr;
  {
    auto backend = state.lock();
    if (!backend->db) return base::fail(std::string("locked"));
    relays = &backend->face().relays();
    target = backend->relay_target();
    mailbox = backend->my_mailbox();
    auto stored = relays->mailbox_owner_token(*backend->db);
    if (!stored) return base::fail(page_refusal(stored.error()));
    if (*stored) owner_token = std::move(**stored);
  }
  if (mailbox.empty() || owner_token.empty()) return base::fail(std::string(kMailboxNotPublished));
  return worded(
      relays->set_require_token(target.relay, target.transport, mailbox, owner_token, require));
}

}  // namespace app_lib
