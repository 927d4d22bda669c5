#include "messenger_app/registration/wallet_income.h"

#include <algorithm>

namespace messenger_app::registration {

namespace {
constexpr size_t kEstimateEpochs = 4;
constexpr size_t kRecentPayouts = 8;
}  // namespace

WalletIncome assemble_wallet_income(const messenger_gateway_client::RelayPayouts& payouts,
                                    std::span<const messenger_gateway_client::RelayEpoch> epochs,
                                    std::string_view my_address) {
  WalletIncome income;
  for (const auto& epoch : epochs) {
    uint64_t mine = 0;
    for (const auto& relay : epoch.per_relay) {
      if (relay.payout_address == my_address) {
        mine = relay.amount_sat;
        break;
      }
    }
    income.epochs_summary.push_back({epoch.epoch_index, mine, epoch.total_paid_sat, epoch.relay_count});
  }

  std::vector<uint64_t> shares;
  for (size_t i = 0; i < std::min(kEstimateEpochs, income.epochs_summary.size()); ++i)
    shares.push_back(income.epochs_summary[i].my_sat);
  if (shares.size() >= 2) {
    std::sort(shares.begin(), shares.end());
    size_t middle = shares.size() / 2;
    if (shares.size() % 2 == 1) {
      income.estimate = shares[middle];
    } else {
      uint64_t low = shares[middle - 1], high = shares[middle];
      income.estimate = low + (high - low) / 2;
    }
  }

  size_t recent = std::min(kRecentPayouts, payouts.payouts.size());
  income.recent_payouts.assign(payouts.payouts.begin(), payouts.payouts.begin() + recent);
  income.address = payouts.address.empty() ? std::string(my_address) : payouts.address;
  income.total_paid_sat = payouts.total_paid_sat;
  return income;
}

}  // namespace messenger_app::registration
