/*
 * Asks the shared network activity for a lease and refuses at once if none is given; the state
 * lock lasts only for that one statement.
 */
#include "app_lib/network_operation.h"

#include "app_lib/app_state.h"

namespace app_lib {

base::Result<messenger_app::face::NetworkLease, std::string> begin_network_operation(
    AppState& state) {
  auto lease = state.lock()->network_activity->try_enter();
  if (!lease) return base::fail(std::string(kNetworkChangeInProgress));
  return std::move(*lease);
}

}  // namespace app_lib
