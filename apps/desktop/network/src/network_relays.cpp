#include "app_lib/network/network_relays.h"

#include "app_lib/network_operation.h"
#include "app_lib/profile_gateways.h"
#include "messenger_app/registration/gateway_failover.h"

namespace app_lib {

namespace registration = messenger_app::registration;

base::Result<messenger_gateway_client::RelayList, std::string> network_relays(AppState& state) {
  auto lease = TRY(begin_network_operation(state));
  auto [targets, transport] = profile_gateways(state);
  auto [list, answered] = TRY(registration::network_relays_failover(targets, transport));
  note_answering_gateway(state, answered);
  return std::move(list);
}

}  // namespace app_lib
