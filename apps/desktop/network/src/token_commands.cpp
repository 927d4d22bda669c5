#include "app_lib/network/token_commands.h"

#include <string>
#include <vector>

#include "app_lib/app_state.h"
#include "app_lib/network_operation.h"
#include "app_lib/page_refusal.h"
#include "base/utf8.h"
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
  std::vector<std::string> relays_asked;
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
    // A profile with no relay of its own published its mailbox on every relay of the mailbox's
    // swarm, and a first contact may enqueue at any of them: each must demand the token.
    if (!base::blank(target.relay))
      relays_asked.push_back(target.relay);
    else if (!mailbox.empty())
      relays_asked = relays->swarm_bases(*backend->db, mailbox, target.transport.use_proxy)
                         .value_or(std::vector<std::string>{});
  }
  if (mailbox.empty() || owner_token.empty()) return base::fail(std::string(kMailboxNotPublished));
  std::erase_if(relays_asked, [](const std::string& base) { return base::blank(base); });
  if (relays_asked.empty()) return base::fail(std::string(kNoRelayConfigured));
  for (const auto& base : relays_asked)
    TRY(worded(relays->set_require_token(base, target.transport, mailbox, owner_token, require)));
  return base::ok();
}

}  // namespace app_lib
