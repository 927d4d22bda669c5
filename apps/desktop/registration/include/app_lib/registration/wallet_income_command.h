// The relay income of the profile's payout address as the wallet shows it: the payouts and the
// relay epochs read from the profile's gateways in order, folded into the per-epoch summary and
// the estimate. An asynchronous command: it holds the network lease for its whole run and the
// AppState lock only for its local reads and the note of the gateway that answered.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "messenger_app/face/wallet.h"
#include "messenger_relay_client/transport_config.h"

namespace messenger_app::face {
class FirstContact;
}

namespace app_lib {

class AppState;

inline constexpr std::string_view kNoReceiveAddress = "нет адреса получения — профиль не готов";
// The epochs read are never fewer than the estimate looks at.
inline constexpr uint32_t kIncomeMinEpochs = 4;

// 50 when not given, held within 1 to 200.
uint32_t income_limit(std::optional<uint32_t> limit);

// The income of `address` from the first gateway that answers both reads (asked through the
// session's gateway clients), with that gateway; the failover's texts otherwise.
base::Result<std::pair<messenger_app::face::WalletIncome, std::string>, std::string>
read_wallet_income(messenger_app::face::FirstContact& first_contact,
                   std::span<const std::string> targets,
                   const messenger_relay_client::TransportConfig& transport,
                   std::string_view address, uint32_t limit, std::stop_token stop = {});

// The command: "locked", the address reading's text, "не настроен шлюз (вкладка Настройки)",
// kNoReceiveAddress, or the failover's texts.
base::Result<messenger_app::face::WalletIncome, std::string> wallet_income(
    AppState& state, std::optional<uint32_t> limit);

}  // namespace app_lib
