/*
 * Maps registration network labels and their table rows to the payment layer's network; the label
 * lookup ends in the row mapping.
 */
#include "messenger_onchain_pay/network_label.h"

#include "base/result.h"

namespace messenger_onchain_pay::network_label {

PayNetwork pay_network(const NetworkLabel& row) {
  using messenger_registration::network_label::ChainNetwork;
  switch (row.network) {
    case ChainNetwork::Mainnet:
      return PayNetwork::Mainnet;
    case ChainNetwork::Testnet:
      return PayNetwork::Testnet;
    // Devnet rows pay on Regtest.
    case ChainNetwork::Devnet:
      return PayNetwork::Regtest;
  }
  base::fatal("network_label: unknown network");
}

// A label with no matching row gives nullopt, with no default network.
std::optional<PayNetwork> pay_network_for_label(std::string_view label) {
  const auto* row = synonym_for(label);
  if (!row) return std::nullopt;
  return pay_network(*row);
}

}  // namespace messenger_onchain_pay::network_label
