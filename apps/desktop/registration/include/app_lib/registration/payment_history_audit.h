// The payment history audit: how much of the primary payment gateway's history answer for the
// account's funded scripts survives the history check, as counts for the interface. The command
// holds the network lease for its whole run and the AppState lock only while it reads the
// profile's seed, gateway, network and transport; the gateway reads block the calling thread.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/result.h"
#include "messenger_app/face/transport.h"
#include "messenger_app/face/wallet.h"

namespace app_lib {

class AppState;

// The gateway half of the audit, from what the command read under the lock, through the
// session's `wallet`: `limit` rows (200 when not given, held within 1 to 200) of the funded
// scripts' history. An account with nothing to spend is an unmeasured audit, not an error.
base::Result<messenger_app::face::PaymentHistoryAudit, std::string> audit_payment_history(
    messenger_app::face::Wallet& wallet, const messenger_app::face::PaymentSeed& seed,
    std::string_view primary_gateway, std::string_view network_label,
    const messenger_app::face::TransportConfig& transport, std::optional<uint32_t> limit,
    std::stop_token stop = {});

// The command: lease, the profile's reads under the lock, then audit_payment_history.
base::Result<messenger_app::face::PaymentHistoryAudit, std::string> payment_history_audit(
    AppState& state, std::optional<uint32_t> limit);

}  // namespace app_lib
