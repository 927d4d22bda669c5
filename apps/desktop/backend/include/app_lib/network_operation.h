// The network lease a session command takes before it starts network work: one lease from the
// Backend's network gate, refused while a relay or proxy settings change is applied or waits.
// Takes the AppState lock only for the moment of taking the lease; any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "messenger_app/face/worker.h"

namespace app_lib {

class AppState;

inline constexpr std::string_view kNetworkChangeInProgress =
    "применяется смена сетевых настроек (реле или прокси); повторите через несколько секунд";

// The lease, held until dropped; kNetworkChangeInProgress while a settings change holds the gate.
base::Result<messenger_app::face::NetworkLease, std::string> begin_network_operation(
    AppState& state);

}  // namespace app_lib
