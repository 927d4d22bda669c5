// The relay operator's commands: the status of the user's relay and of the network's stake
// requirement, the preview of a stake, and the stake and deregistration payments, which only
// post a job to the profile's messaging worker (the outcome arrives later as a worker event).
// The status and the preview run off the main thread under a network lease and take the
// AppState lock only for short reads and writes, never across a request; the two payments run
// on the main thread under the lock and make no request.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "messenger_app/face/network.h"

namespace app_lib {

class AppState;

inline constexpr std::string_view kNoGatewayForStatus =
    "шлюз не настроен — статус в цепи и минимальный стейк недоступны";
inline constexpr std::string_view kStakeNeedsBinding =
    "сначала вставьте код привязки из `tavrin-relay setup`";
inline constexpr std::string_view kDeregNeedsBinding = "нет сохранённого кода привязки реле";

// Gateway failures become the note and null fields; only the lease, "locked" and the receive
// address fail it.
base::Result<messenger_app::face::MyRelayStatus, std::string> my_relay_status(AppState& state);
base::Result<messenger_app::face::StakePrepare, std::string> relay_stake_prepare(AppState& state);

base::Result<void, std::string> relay_stake_send(AppState& state,
                                                 const std::optional<std::string>& password);
base::Result<void, std::string> relay_dereg_send(AppState& state,
                                                 const std::optional<std::string>& password);

}  // namespace app_lib
