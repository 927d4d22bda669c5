/*
 * Fetches the relay list through the profile's gateways with failover and notes which one
 * answered; the lease is held until the return, and a failed fetch notes nothing.
 */
#include "app_lib/network/network_relays.h"

#include "app_lib/network_operation.h"
#include "app_lib/page_refusal.h"
#include "app_lib/profile_gateways.h"

namespace app_lib {

base::Result<messenger_app::face::RelayList, std::string> network_relays(AppState& state) {
  auto lease = TRY(begin_network_operation(state));
  auto gateways = profile_gateways(state);
  auto [list, answered] = TRY(
      worded(gateways.registration->network_relays_failover(gateways.targets, gateways.transport)));
  note_answering_gateway(state, answered);
  return std::move(list);
}

}  // namespace app_lib
