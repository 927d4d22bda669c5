// The preview of a relay stake: what the network requires now, what the payment account can
// spend, the fee estimate, whether the user's relay is already active, and where the next
// block falls in the payout epoch. Reads gateways only; nothing is signed, stored or sent.
// Blocking on the caller's thread, holding no store handle (the caller reads the seed and the
// receive address first); requests take the caller's stop token.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "json/codec.h"
#include "messenger_app/relay_wizard/relay_status.h"
#include "messenger_app/relay_wizard/relay_wizard_error.h"
#include "messenger_relay_client/transport_config.h"

namespace messenger_app::relay_wizard {

inline constexpr std::string_view kAlreadyActiveWarning =
    "A relay is already ACTIVE with your payout address.";
inline constexpr std::string_view kNoUnlockDelayWarning =
    "Unlock delay not reported by the gateway.";

struct StakePrepare {
  static constexpr std::string_view kJsonName = "StakePrepare";
  uint64_t min_stake_sat = 0;
  uint64_t balance_sat = 0;  // without the relay's current stake output
  bool enough = false;       // balance >= stake + fee (saturating)
  uint64_t missing_sat = 0;
  uint64_t fee_est_sat = 0;
  std::string payout_address;
  std::optional<uint64_t> unlock_delay;
  bool already_staked = false;
  EpochWindow epoch;
  bool wait_for_boundary = false;
  std::vector<std::string> warnings;

  template <class V>
  void fields(V& v) {
    v("min_stake_sat", min_stake_sat);
    v("balance_sat", balance_sat);
    v("enough", enough);
    v("missing_sat", missing_sat);
    v("fee_est_sat", fee_est_sat);
    v("payout_address", payout_address);
    v("unlock_delay", unlock_delay);
    v("already_staked", already_staked);
    v("epoch", epoch);
    v("wait_for_boundary", wait_for_boundary);
    v("warnings", warnings);
  }
  bool operator==(const StakePrepare&) const = default;
};

// One gateway (chain and payment gateway at the same base).
base::Result<StakePrepare, RelayWizardError> relay_stake_prepare_with_seed(
    base::ByteView seed, std::string_view payout_address, std::string_view network_label,
    std::string_view base, const messenger_relay_client::TransportConfig& transport,
    std::stop_token stop = {});

// The gateways in order under the wizard's failover rule.
base::Result<StakePrepare, RelayWizardError> relay_stake_prepare_failover(
    base::ByteView seed, std::string_view payout_address, std::string_view network_label,
    std::span<const std::string> gateways, const messenger_relay_client::TransportConfig& transport,
    std::stop_token stop = {});

}  // namespace messenger_app::relay_wizard
