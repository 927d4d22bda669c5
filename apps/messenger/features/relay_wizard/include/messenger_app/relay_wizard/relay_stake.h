// Putting the operator's relay on chain and taking it off again: the stake (a TREL record of
// kind 1 with the stake paid to the owner's own key, sent as a TRUC package, else as one
// transaction) and the deregistration (kind 2, one transaction), each built from the profile's
// payment seed and sent through one gateway, or through each of the profile's gateways in turn
// under the wizard's failover rule. Every submission is written to the stake journal before it
// leaves. Blocking on the caller's thread (the messaging worker's), with the caller's store
// handle; every request takes the caller's stop token, and once it is raised nothing more is
// written or sent.
#pragma once

#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "messenger_app/relay_wizard/relay_wizard_error.h"
#include "messenger_onchain_pay/relay_stake/package_outcome.h"
#include "messenger_onchain_pay/relay_stake/relay_tx_error.h"
#include "messenger_onchain_pay/transactions.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::relay_wizard {

inline constexpr uint64_t kPackageChildFeeRatePerKvb = 1000;

// The words for a failed stake or deregistration build: an insufficient-funds refusal names
// what the stake and the fee need against what the offered outputs hold.
std::string relay_build_words(const messenger_onchain_pay::relay_stake::RelayTxError& error,
                              uint64_t stake_sat,
                              const std::vector<messenger_onchain_pay::Utxo>& offered);
// The node's message, then " · {txid}: {error}" for each refused transaction.
std::string package_refusal_words(
    const messenger_onchain_pay::relay_stake::PackageOutcome& outcome);

// The txid of the stake (the package's parent) or of the deregistration.
base::Result<std::string, RelayWizardError> stake_and_broadcast(
    std::string_view gateway, std::string_view network_label, messenger_store::EncryptedDb& db,
    const messenger_relay_client::TransportConfig& transport, std::stop_token stop = {});
base::Result<std::string, RelayWizardError> dereg_and_broadcast(
    std::string_view gateway, std::string_view network_label, messenger_store::EncryptedDb& db,
    const messenger_relay_client::TransportConfig& transport, std::stop_token stop = {});

// The txid with the gateway that took it.
base::Result<std::pair<std::string, std::string>, RelayWizardError> stake_and_broadcast_failover(
    std::span<const std::string> gateways, std::string_view network_label,
    messenger_store::EncryptedDb& db, const messenger_relay_client::TransportConfig& transport,
    std::stop_token stop = {});
base::Result<std::pair<std::string, std::string>, RelayWizardError> dereg_and_broadcast_failover(
    std::span<const std::string> gateways, std::string_view network_label,
    messenger_store::EncryptedDb& db, const messenger_relay_client::TransportConfig& transport,
    std::stop_token stop = {});

}  // namespace messenger_app::relay_wizard
