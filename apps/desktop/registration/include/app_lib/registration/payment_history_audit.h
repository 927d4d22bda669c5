// The payment history audit: how much of the primary payment gateway's history answer for the
// account's funded scripts survives the history check, as counts for the interface. The command
// holds the network lease for its whole run and the AppState lock only while it reads the
// profile's seed, gateway, network and transport; the gateway reads block the calling thread.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/codec.h"
#include "messenger_app/face/wallet.h"
#include "messenger_relay_client/transport_config.h"

namespace app_lib {

class AppState;

struct HistoryRefusalTally {
  static constexpr std::string_view kJsonName = "HistoryRefusalTally";
  std::string reason;  // a history refusal's name
  uint64_t count = 0;

  template <class V>
  void fields(V& v) {
    v("reason", reason);
    v("count", count);
  }
  bool operator==(const HistoryRefusalTally&) const = default;
};

struct PaymentHistoryAudit {
  static constexpr std::string_view kJsonName = "PaymentHistoryAudit";
  bool measured = false;
  std::string unmeasured_reason;  // empty when measured
  uint64_t returned = 0;          // accepted plus refused rows
  uint64_t accepted = 0;
  uint64_t refused_count = 0;
  std::vector<HistoryRefusalTally> refusals;  // by reason name, byte order
  uint64_t unverified = 0;

  template <class V>
  void fields(V& v) {
    v("measured", measured);
    v("unmeasured_reason", unmeasured_reason);
    v("returned", returned);
    v("accepted", accepted);
    v("refused_count", refused_count);
    v("refusals", refusals);
    v("unverified", unverified);
  }
  bool operator==(const PaymentHistoryAudit&) const = default;
};

// The gateway half of the audit, from what the command read under the lock, through the
// session's `wallet`: `limit` rows (200 when not given, held within 1 to 200) of the funded
// scripts' history. An account with nothing to spend is an unmeasured audit, not an error.
base::Result<PaymentHistoryAudit, std::string> audit_payment_history(
    messenger_app::face::Wallet& wallet, const messenger_app::face::PaymentSeed& seed,
    std::string_view primary_gateway, std::string_view network_label,
    const messenger_relay_client::TransportConfig& transport, std::optional<uint32_t> limit,
    std::stop_token stop = {});

// The command: lease, the profile's reads under the lock, then audit_payment_history.
base::Result<PaymentHistoryAudit, std::string> payment_history_audit(AppState& state,
                                                                     std::optional<uint32_t> limit);

}  // namespace app_lib
