#include "app_lib/network/network_relays.h"

#include "app_lib/app_state.h"
#include "app_lib/network_operation.h"
#include "messenger_app/registration/gateway_config.h"
#include "messenger_app/registration/gateway_failover.h"

namespace app_lib {

namespace registration = messenger_app::registration;

base::Result<messenger_gateway_client::RelayList, std::string> network_relays(AppState& state) {
  auto lease = TRY(begin_network_operation(state));
  std::vector<std::string> targets;
  messenger_relay_client::TransportConfig transport;
  {
    auto backend = state.lock();
    if (backend->db) targets = registration::gateway_targets_from_db(*backend->db);
    transport = backend->relay_target().transport;
  }
  auto [list, answered] = TRY(registration::network_relays_failover(targets, transport));
  {
    auto backend = state.lock();
    if (backend->db) registration::note_active_gateway(*backend->db, answered);
  }
  return std::move(list);
}

}  // namespace app_lib
