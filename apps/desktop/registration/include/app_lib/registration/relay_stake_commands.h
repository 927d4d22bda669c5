// The relay operator's commands: the status of the user's relay and of the network's stake
// requirement, and the preview of a stake. Both run off the main thread under a network lease
// and take the AppState lock only for short reads and writes, never across a request.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "messenger_app/relay_wizard/relay_status.h"
#include "messenger_app/relay_wizard/stake_prepare.h"

namespace app_lib {

class AppState;

inline constexpr std::string_view kNoGatewayForStatus =
    "шлюз не настроен — статус в цепи и минимальный стейк недоступны";

// Gateway failures become the note and null fields; only the lease, "locked" and the receive
// address fail it.
base::Result<messenger_app::relay_wizard::MyRelayStatus, std::string> my_relay_status(
    AppState& state);
base::Result<messenger_app::relay_wizard::StakePrepare, std::string> relay_stake_prepare(
    AppState& state);

}  // namespace app_lib
