// The wallet's relay-income summary: the gateway's payout answer and relay epochs folded into
// this account's share per epoch and a median estimate over the last completed epochs, and its
// read from a profile's gateways in order. The fold is a pure function on plain records, any
// thread; the read blocks its thread and holds no database handle.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <stop_token>
#include <utility>

#include "base/result.h"
#include "json/codec.h"
#include "messenger_gateway_client/network_records.h"
#include "messenger_relay_client/transport_config.h"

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

// The payouts asked for with `asked`: 50 when not given, held within 1 to 200.
uint32_t income_limit(std::optional<uint32_t> asked);

// The income of `address` from the first of `targets` that answers both reads (`limit` payouts,
// and as many epochs but never fewer than the estimate looks at), with that target; the
// failover's texts otherwise.
base::Result<std::pair<WalletIncome, std::string>, std::string> read_wallet_income(
    std::span<const std::string> targets, const messenger_relay_client::TransportConfig& transport,
    std::string_view address, uint32_t limit, std::stop_token stop = {});

}  // namespace messenger_app::registration
