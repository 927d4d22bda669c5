// The relay income of the profile's payout address as the wallet shows it: the payouts and the
// relay epochs read from the profile's gateways in order, folded into the per-epoch summary and
// the estimate. An asynchronous command: it holds the network lease for its whole run and the
// AppState lock only for its local reads and the note of the gateway that answered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/codec.h"

namespace app_lib {

class AppState;

struct EpochIncome {
  static constexpr std::string_view kJsonName = "EpochIncome";
  uint64_t epoch_index = 0;
  uint64_t my_sat = 0;
  uint64_t total_sat = 0;
  uint64_t relay_count = 0;

  template <class V>
  void fields(V& v) {
    v("epoch_index", epoch_index);
    v("my_sat", my_sat);
    v("total_sat", total_sat);
    v("relay_count", relay_count);
  }
  bool operator==(const EpochIncome&) const = default;
};

struct RelayPayout {
  static constexpr std::string_view kJsonName = "PayoutItem";
  uint64_t height = 0;
  uint64_t amount_sat = 0;
  uint64_t epoch_index = 0;

  template <class V>
  void fields(V& v) {
    v("height", height);
    v("amount_sat", amount_sat);
    v("epoch_index", epoch_index);
  }
  bool operator==(const RelayPayout&) const = default;
};

struct WalletIncome {
  static constexpr std::string_view kJsonName = "WalletIncome";
  std::string address;
  uint64_t total_paid_sat = 0;
  std::vector<RelayPayout> recent_payouts;  // at most eight
  std::vector<EpochIncome> epochs_summary;
  std::optional<uint64_t> estimate;
  std::string estimate_method;

  template <class V>
  void fields(V& v) {
    v("address", address);
    v("total_paid_sat", total_paid_sat);
    v("recent_payouts", recent_payouts);
    v("epochs_summary", epochs_summary);
    v("estimate", estimate);
    v("estimate_method", estimate_method);
  }
  bool operator==(const WalletIncome&) const = default;
};

// The command: "locked", the address reading's text, "не настроен шлюз (вкладка Настройки)",
// kNoReceiveAddress (page_refusal.h), or the failover's texts; `limit` payouts, 50 when not
// given, held within 1 to 200.
base::Result<WalletIncome, std::string> wallet_income(AppState& state,
                                                      std::optional<uint32_t> limit);

}  // namespace app_lib
