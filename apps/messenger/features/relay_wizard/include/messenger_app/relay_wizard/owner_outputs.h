// The payment account's outputs that a relay stake or deregistration may spend: those of the
// first 20 receive and 20 change addresses, as one payment gateway reports them, without
// immature coinbase outputs and without the relay's current stake output. Also the doors to
// the payment network and the payment gateway client these operations share. Blocking on the
// caller's thread; the request takes the caller's stop token.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_app/relay_wizard/relay_wizard_error.h"
#include "messenger_onchain_pay/client/pay_client.h"
#include "messenger_onchain_pay/pay_network.h"
#include "messenger_onchain_pay/transactions.h"
#include "messenger_relay_client/transport_config.h"

namespace messenger_app::relay_wizard {

// An output that must not be offered to the builders: the relay's own stake.
struct Outpoint {
  std::string txid;  // as the relay list writes it
  uint32_t vout = 0;
  bool operator==(const Outpoint&) const = default;
};

// BadNetwork carrying the label as given.
base::Result<messenger_onchain_pay::PayNetwork, RelayWizardError> pay_network(
    std::string_view label);

// A payment gateway client of the base (its remembered pin, else the transport's), bound to
// the labelled network; Gateway with the client error's retryability.
base::Result<messenger_onchain_pay::client::PayClient, RelayWizardError> pay_client(
    std::string_view base, const messenger_relay_client::TransportConfig& transport,
    std::string_view network_label);

// The spendable outputs in the gateway's order: BadNetwork, Tx (a derivation failure, not
// retryable) or Gateway.
base::Result<std::vector<messenger_onchain_pay::Utxo>, RelayWizardError> fetch_owner_utxos(
    base::ByteView seed, std::string_view network_label, std::string_view base,
    const messenger_relay_client::TransportConfig& transport,
    const std::optional<Outpoint>& excluded, std::stop_token stop = {});

// The saturating sum of the values.
uint64_t total_value(const std::vector<messenger_onchain_pay::Utxo>& utxos);

}  // namespace messenger_app::relay_wizard
