// The relays staked on the chain, as the profile's chain gateways report them: asked in order
// with failover over the profile's relay transport, the answering gateway remembered. Holds a
// network lease for its whole run and the AppState lock only to read the targets and to note
// the gateway, never across the read.
#pragma once

#include <string>

#include "base/result.h"
#include "messenger_app/face/network_records.h"

namespace app_lib {

class AppState;

// The list as the gateway gave it; the lease's refusal or the failover's text otherwise
// (a locked profile has no gateway).
base::Result<messenger_app::face::RelayList, std::string> network_relays(AppState& state);

}  // namespace app_lib
