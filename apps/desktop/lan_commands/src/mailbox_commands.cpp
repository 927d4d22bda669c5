#include "app_lib/lan_commands/mailbox_commands.h"

#include "app_lib/lan/mailbox_exchange.h"
#include "app_lib/lan_commands/network_command.h"

namespace app_lib {
namespace {

using messenger_app::face::TransportConfig;

// The command frame around `exchange`, run on the active database with the lock held across it
// and the way its requests go: an onion-only account goes through the program's onion
// proxy or nowhere.
template <class Exchange>
base::Result<std::string, std::string> with_active_db(const AppHandle& app, std::string_view name,
                                                      Exchange exchange) {
  return network_command(
      app, name,
      [exchange = std::move(exchange)](AppState& state) -> base::Result<std::string, std::string> {
        auto backend = state.lock();
        TRY(require_unlocked(*backend));
        return exchange(*backend, backend->request_transport());
      });
}

}  // namespace

base::Result<std::string, std::string> lan_sync_locked(Backend& backend) {
  TRY(require_unlocked(backend));
  for (auto& session : backend.standby) {
    if (session.db) (void)lan::sync(backend.face(), *session.db, backend.onion_proxy());
  }
  return lan::sync(backend.face(), *backend.db, backend.onion_proxy());
}

base::Result<std::string, std::string> lan_sync(const AppHandle& app) {
  return network_command(app, "lan_sync", [](AppState& state) {
    auto backend = state.lock();
    return lan_sync_locked(*backend);
  });
}

base::Result<std::string, std::string> lan_publish(const AppHandle& app, const std::string& mailbox,
                                                   const std::string&) {
  return with_active_db(app, "lan_publish",
                        [mailbox](Backend& backend, const TransportConfig& transport) {
                          return base::Result<std::string, std::string>(
                              lan::publish(backend.face(), *backend.db, transport, mailbox));
                        });
}

base::Result<std::string, std::string> lan_send(const AppHandle& app, const std::string& mailbox,
                                                const std::string& text) {
  return with_active_db(app, "lan_send",
                        [mailbox, text](Backend& backend, const TransportConfig& transport) {
                          return lan::send(backend.face(), *backend.db, transport, mailbox, text);
                        });
}

base::Result<std::string, std::string> lan_recv(const AppHandle& app, const std::string& mailbox,
                                                const std::string& owner) {
  return with_active_db(app, "lan_recv",
                        [mailbox, owner](Backend& backend, const TransportConfig& transport) {
                          return base::Result<std::string, std::string>(
                              lan::recv(backend.face(), *backend.db, transport, mailbox, owner));
                        });
}

}  // namespace app_lib
