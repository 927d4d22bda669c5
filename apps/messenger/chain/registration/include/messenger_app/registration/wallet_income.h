// The wallet's relay-income summary: the gateway's payout answer and relay epochs folded into
// this account's share per epoch and a median estimate over the last completed epochs. Pure
// function and plain records; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"
#include "messenger_gateway_client/network_records.h"

namespace messenger_app::registration {

inline constexpr std::string_view kIncomeEstimateMethod =
    "median of my share over the last ≤4 completed epochs";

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

struct WalletIncome {
  static constexpr std::string_view kJsonName = "WalletIncome";
  std::string address;
  uint64_t total_paid_sat = 0;
  std::vector<messenger_gateway_client::PayoutItem> recent_payouts;  // at most eight
  std::vector<EpochIncome> epochs_summary;
  std::optional<uint64_t> estimate;
  std::string estimate_method = std::string(kIncomeEstimateMethod);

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

// My share is the first per-relay entry paid to `my_address` (byte for byte), 0 when none; the
// estimate is the median of the first four epochs' shares, none with fewer than two.
WalletIncome assemble_wallet_income(const messenger_gateway_client::RelayPayouts& payouts,
                                    std::span<const messenger_gateway_client::RelayEpoch> epochs,
                                    std::string_view my_address);

}  // namespace messenger_app::registration
