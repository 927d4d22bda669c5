// The relay income of the profile's payout address as the wallet shows it: the payouts and the
// relay epochs read from the profile's gateways in order, folded into the per-epoch summary and
// the estimate. An asynchronous command: it holds the network lease for its whole run and the
// AppState lock only for its local reads and the note of the gateway that answered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "messenger_app/face/wallet.h"

namespace app_lib {

class AppState;

// The command: "locked", the address reading's text, "не настроен шлюз (вкладка Настройки)",
// kNoReceiveAddress (page_refusal.h), or the failover's texts; `limit` payouts, 50 when not
// given, held within 1 to 200.
base::Result<messenger_app::face::WalletIncome, std::string> wallet_income(
    AppState& state, std::optional<uint32_t> limit);

}  // namespace app_lib
