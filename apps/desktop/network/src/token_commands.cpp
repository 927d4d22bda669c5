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

base::Result<void, std::string> set_own_require_token(
    messenger_app::face::Relays& relays, std::string_view relay_base,
    const messenger_app::face::TransportConfig& transport, std::string_view mailbox,
    base::ByteView owner_token, bool require) {
  auto client = relays.relay_client(relay_base, transport);
  if (!client) return base::fail(messenger_relay_client::debug(client.error()));
  auto set = client->set_require_token(
      {std::string(mailbox), base::Bytes(owner_token.begin(), owner_token.end()), require});
  if (!set) return base::fail(messenger_relay_client::display(set.error()));
  return base::ok();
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
  return set_own_require_token(*relays, target.url, target.transport, mailbox, owner_token,
                               require);
}

}  // namespace app_lib
