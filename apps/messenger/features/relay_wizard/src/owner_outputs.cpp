/*
 * Gathers the coins of the payment seed that a relay stake or deregistration may spend. The
 * network label is resolved first, then the seed's watched addresses are derived, and their
 * scripts are what the gateway is asked about. Each answered output is kept only if it matches one
 * of those scripts, so the gateway's list is filtered rather than taken whole. The payment client
 * is told which network to expect before the request goes out.
 */
#include "messenger_app/relay_wizard/owner_outputs.h"

#include <limits>
#include <unordered_map>

#include "base/encoding.h"
#include "messenger_app/registration/payment_account.h"

namespace messenger_app::relay_wizard {

namespace pay = messenger_onchain_pay;

base::Result<pay::PayNetwork, RelayWizardError> pay_network(std::string_view label) {
  auto network = registration::parse_pay_network(label);
  if (!network) return base::fail(RelayWizardError::bad_network(label));
  return *network;
}

base::Result<pay::client::PayClient, RelayWizardError> pay_client(
    std::string_view base, const messenger_relay_client::TransportConfig& transport,
    std::string_view network_label) {
  auto door = registration::pay_client_door(base, transport);
  if (!door) return base::fail(RelayWizardError::gateway(gateway_failure(door.error())));
  return std::move(door).value().expect_network(std::string(network_label));
}

base::Result<std::vector<pay::Utxo>, RelayWizardError> fetch_owner_utxos(
    base::ByteView seed, std::string_view network_label, std::string_view base,
    const messenger_relay_client::TransportConfig& transport,
    const std::optional<Outpoint>& excluded, std::stop_token stop) {
  const pay::PayNetwork network = TRY(pay_network(network_label));
  auto addresses = registration::watched_addresses(seed, network);
  // Derivation is local, so its failure is marked not retryable: another gateway could not change
  // it.
  if (!addresses) return base::fail(RelayWizardError::tx({addresses.error(), false}));
  std::vector<std::string> scripts;
  // Holds pointers into *addresses, so that vector must stay alive and unchanged until the loop
  // over the answer ends.
  std::unordered_map<std::string, const pay::Address*> watched;
  for (const pay::Address& address : *addresses) {
    scripts.push_back(base::to_hex(address.script));
    watched.emplace(scripts.back(), &address);
  }

  pay::client::PayClient client = TRY(pay_client(base, transport, network_label));
  auto answer = client.fetch_utxos(scripts, 0, std::move(stop));
  if (!answer) return base::fail(RelayWizardError::gateway(gateway_failure(answer.error())));

  std::vector<pay::Utxo> kept;
  for (pay::client::RawUtxo& raw : *answer) {
    if (excluded && raw.txid == excluded->txid && raw.vout == excluded->vout) continue;
    // A coinbase output younger than the maturity depth is left out, because the network would
    // reject a transaction spending it.
    if (raw.coinbase && raw.confirmations < registration::kCoinbaseMaturity) continue;
    // Byte for byte: a script the gateway wrote in capitals is none of ours.
    auto found = watched.find(raw.script_pub_key);
    if (found == watched.end()) continue;
    const pay::Address& owner = *found->second;
    // Script, chain and index come from our own derived address; only the outpoint and value are
    // the gateway's word.
    kept.push_back({.txid = std::move(raw.txid),
                    .vout = raw.vout,
                    .value = raw.value_sat,
                    .script = base::Bytes(owner.script.begin(), owner.script.end()),
                    .chain = owner.chain,
                    .index = owner.index});
  }
  return kept;
}

uint64_t total_value(const std::vector<pay::Utxo>& utxos) {
  uint64_t total = 0;
  for (const pay::Utxo& utxo : utxos) {
    // Compares with the room left before adding, so the sum cannot wrap: at 5 below the maximum, a
    // coin of 10 gives the maximum.
    if (utxo.value > std::numeric_limits<uint64_t>::max() - total)
      return std::numeric_limits<uint64_t>::max();
    total += utxo.value;
  }
  return total;
}

}  // namespace messenger_app::relay_wizard
