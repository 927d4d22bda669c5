/*
 * Reads a wallet's relay income from gateways and condenses it into per-epoch shares, recent
 * payouts and an estimate. The payouts and the epochs are asked of the same gateway, one after the
 * other, and an answer is assembled only when both reads are done. A read that is not done passes
 * its outcome to the failover, which works through the targets.
 */
#include "messenger_app/registration/wallet_income.h"

#include <algorithm>

#include "messenger_app/registration/gateway_failover.h"

namespace messenger_app::registration {

namespace {
constexpr size_t kEstimateEpochs = 4;
constexpr size_t kRecentPayouts = 8;
constexpr uint32_t kDefaultIncomeLimit = 50;
constexpr uint32_t kMaxIncomeLimit = 200;

// A read that did not give its value, as the step of the whole income read.
template <class T>
ReadStep<WalletIncome> unfinished(ReadStep<T> step) {
  // Meant for steps already known not to be Done: on such a value the std::get below would throw
  // std::bad_variant_access.
  if (auto* next = std::get_if<read_steps::TryNext>(&step)) return std::move(*next);
  return std::get<read_steps::Refused>(std::move(step));
}
}  // namespace

WalletIncome assemble_wallet_income(const messenger_gateway_client::RelayPayouts& payouts,
                                    std::span<const messenger_gateway_client::RelayEpoch> epochs,
                                    std::string_view my_address) {
  WalletIncome income;
  for (const auto& epoch : epochs) {
    // An epoch in which the address has no entry stays in the summary with a share of 0 and so
    // pulls the estimate down. Only the first matching entry counts.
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
  // The estimate is the median of the first four epochs in the order received, so one unusual
  // epoch moves it little. With fewer than two epochs no estimate is set.
  for (size_t i = 0; i < std::min(kEstimateEpochs, income.epochs_summary.size()); ++i)
    shares.push_back(income.epochs_summary[i].my_sat);
  if (shares.size() >= 2) {
    std::sort(shares.begin(), shares.end());
    size_t middle = shares.size() / 2;
    if (shares.size() % 2 == 1) {
      income.estimate = shares[middle];
    } else {
      uint64_t low = shares[middle - 1], high = shares[middle];
      // Shares 10, 40, 20 and 30 sort to 10, 20, 30, 40 and give 20 + (30 - 20) / 2 = 25. Halving
      // the difference avoids the overflow that low + high could reach.
      income.estimate = low + (high - low) / 2;
    }
  }

  // The bound keeps the end iterator inside the list when fewer than eight payouts came.
  size_t recent = std::min(kRecentPayouts, payouts.payouts.size());
  income.recent_payouts.assign(payouts.payouts.begin(), payouts.payouts.begin() + recent);
  income.address = payouts.address.empty() ? std::string(my_address) : payouts.address;
  income.total_paid_sat = payouts.total_paid_sat;
  return income;
}

uint32_t income_limit(std::optional<uint32_t> asked) {
  // No request gives 50, 0 becomes 1 and 1000 becomes 200.
  return std::clamp<uint32_t>(asked.value_or(kDefaultIncomeLimit), 1, kMaxIncomeLimit);
}

// The limit is passed on as given; bringing it into range is the job of income_limit.
base::Result<std::pair<WalletIncome, std::string>, std::string> read_wallet_income(
    std::span<const std::string> targets, const messenger_relay_client::TransportConfig& transport,
    std::string_view address, uint32_t limit, std::stop_token stop) {
  return gateway_failover<WalletIncome>(
      targets, [&](const std::string& target) -> ReadStep<WalletIncome> {
        auto client = first_contact::gateway_client(target, transport);
        if (!client) return read_steps::Refused{gw::debug(client.error())};
        auto payouts = read_step(client->relay_payouts(address, limit, 0, stop));
        auto* paid = std::get_if<read_steps::Done<gw::RelayPayouts>>(&payouts);
        if (!paid) return unfinished(std::move(payouts));
        auto epochs = read_step(
            client->relay_epochs(std::max<uint32_t>(limit, kEstimateEpochs), stop));
        auto* epoch_rows = std::get_if<read_steps::Done<std::vector<gw::RelayEpoch>>>(&epochs);
        if (!epoch_rows) return unfinished(std::move(epochs));
        return read_steps::Done<WalletIncome>{
            assemble_wallet_income(paid->value, epoch_rows->value, address)};
      });
}

}  // namespace messenger_app::registration
