/*
 * Collects what the user sees before staking: required stake, balance, fee estimate, epoch window
 * and warnings. One gateway supplies the network parameters, then the relay list, then the owner's
 * outputs, and the first failure ends the attempt. The failover variant repeats the whole sequence
 * at the next gateway, so a result never mixes answers of two gateways.
 */
#include "messenger_app/relay_wizard/stake_prepare.h"

#include <limits>

#include "messenger_app/first_contact/gateway_pins.h"
#include "messenger_app/relay_wizard/owner_outputs.h"
#include "messenger_app/relay_wizard/wizard_failover.h"

namespace messenger_app::relay_wizard {

namespace {

// Clamps to the largest uint64_t instead of wrapping. The stake comes from the gateway, and a
// wrapped sum would be small enough to make a poor balance look sufficient.
uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

}  // namespace

base::Result<StakePrepare, RelayWizardError> relay_stake_prepare_with_seed(
    base::ByteView seed, std::string_view payout_address, std::string_view network_label,
    std::string_view base, const messenger_relay_client::TransportConfig& transport,
    std::stop_token stop) {
  auto client = first_contact::gateway_client(base, transport);
  if (!client) return base::fail(RelayWizardError::gateway(gateway_failure(client.error())));
  auto params = client->network_params(stop);
  if (!params) return base::fail(RelayWizardError::gateway(gateway_failure(params.error())));
  auto stake = params->relay_registration_stake_sat();
  if (!stake) return base::fail(RelayWizardError::min_stake_unknown(stake.error()));
  const EpochWindow epoch = TRY(epoch_window(*params));

  auto list = client->network_relays(stop);
  if (!list) return base::fail(RelayWizardError::gateway(gateway_failure(list.error())));
  const std::optional<OnchainRelay> mine = find_my_relay(*list, payout_address);
  std::optional<Outpoint> excluded;
  // The output that already backs this relay's stake is passed on as excluded, so that it does not
  // count as money for a new stake.
  if (mine && !mine->stake_txid.empty()) excluded = Outpoint{mine->stake_txid, mine->stake_vout};

  (void)TRY(pay_network(network_label));
  auto utxos =
      TRY(fetch_owner_utxos(seed, network_label, base, transport, excluded, std::move(stop)));

  // An active relay, a near boundary or a low balance does not fail the call; each is reported in
  // a field. The fee is estimated with a fixed argument of 1, not from the number of outputs
  // found, so it remains an estimate.
  StakePrepare out{.min_stake_sat = *stake,
                   .balance_sat = total_value(utxos),
                   .fee_est_sat = estimate_stake_fee(1),
                   .payout_address = std::string(payout_address),
                   .unlock_delay = params->relay_unlock_delay,
                   .already_staked = mine && mine->is_active(),
                   .epoch = epoch,
                   .wait_for_boundary = epoch.too_close()};
  const uint64_t need = saturating_add(out.min_stake_sat, out.fee_est_sat);
  out.enough = out.balance_sat >= need;
  // The subtraction runs only when need exceeds the balance, as the values are unsigned. With a
  // stake of 1000, a fee of 200 and a balance of 900, need is 1200 and 300 is missing.
  out.missing_sat = out.enough ? 0 : need - out.balance_sat;
  if (out.already_staked) out.warnings.emplace_back(kAlreadyActiveWarning);
  if (!out.unlock_delay) out.warnings.emplace_back(kNoUnlockDelayWarning);
  return out;
}

base::Result<StakePrepare, RelayWizardError> relay_stake_prepare_failover(
    base::ByteView seed, std::string_view payout_address, std::string_view network_label,
    std::span<const std::string> gateways, const messenger_relay_client::TransportConfig& transport,
    std::stop_token stop) {
  auto prepared = TRY(wizard_failover<StakePrepare>(gateways, stop, [&](const std::string& base) {
    return relay_stake_prepare_with_seed(seed, payout_address, network_label, base, transport,
                                         stop);
  }));
  // Only the prepared data is returned; the second half of the pair is dropped.
  return std::move(prepared.first);
}

}  // namespace messenger_app::relay_wizard
