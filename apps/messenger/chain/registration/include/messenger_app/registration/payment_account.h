// The profile's built-in payment account: its seed (derived once from the identity seed and
// stored; never for an account in the wallet-less room), the network its addresses are derived
// for, the door through which a payment gateway client is built, the collection of its
// spendable outputs over the 40 watched addresses, and its balance from one gateway or with
// failover over several. Blocking functions on the caller's thread; the database handle is the
// caller's, and gateway reads take a stop token.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "base/secret.h"
#include "messenger_onchain_pay/client/client_error.h"
#include "messenger_onchain_pay/client/pay_client.h"
#include "messenger_onchain_pay/pay_network.h"
#include "messenger_onchain_pay/payment_keys.h"
#include "messenger_onchain_pay/transactions.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::registration {

namespace pay = messenger_onchain_pay;

inline constexpr std::string_view kPaymentSeedSchemeKey = "reg_payment_seed_scheme";
inline constexpr std::string_view kPaymentSeedScheme = "main-root-wallet-v1";
// Receive (chain 0) and change (chain 1) addresses watched per chain.
inline constexpr uint32_t kWatchedAddressesPerChain = 20;
inline constexpr int64_t kCoinbaseMaturity = 100;

using PaymentSeed = base::Secret<32>;

// The stored seed, or one derived from the identity seed and stored first. Refused before any
// stored seed is read when the account kind calls for the wallet-less room.
base::Result<PaymentSeed, std::string> payment_seed(messenger_store::EncryptedDb& db);

// "mainnet", "testnet", "devnet"/"regtest" after trimming, in any letter case.
std::optional<pay::PayNetwork> parse_pay_network(std::string_view label);
// The same, refusing with the label (as passed) in the text.
base::Result<pay::PayNetwork, std::string> pay_network(std::string_view label);

// A client of the base: pinned when a pin is remembered for it (else the transport's own), and
// otherwise the plain client, which serves loopback and onion gateways only.
base::Result<pay::client::PayClient, pay::client::ClientError> pay_client_door(
    std::string_view base, const messenger_relay_client::TransportConfig& transport);

// The 40 watched addresses, receive chain first, each with its script; a derivation error as
// the PayError's debug form.
base::Result<std::vector<pay::Address>, std::string> watched_addresses(base::ByteView seed,
                                                                       pay::PayNetwork network);

// The address of receive index 0.
base::Result<std::string, std::string> payment_receive_address(messenger_store::EncryptedDb& db,
                                                               std::string_view network_label);

namespace pay_read {
struct Client {
  pay::client::ClientError error;
};
// Why the collection gave nothing to spend: no outputs at all, only mined outputs of the
// account not yet mature, outputs none of which is the account's (a gateway answering for
// someone else), or another failure.
enum class TextKind : uint8_t { NoFunds, OnlyImmature, NoOutputOfOurs, Other };
struct Text {
  TextKind kind = TextKind::Other;
  std::string message;
};
}  // namespace pay_read
using PayReadError = std::variant<pay_read::Client, pay_read::Text>;

// The client error's debug form, or the message.
std::string display(const PayReadError& error);
// True for "no funds", for immature outputs only and for outputs none of which is the
// account's.
bool means_empty_account(const PayReadError& error);
// True for "no funds" and for immature outputs only: the account really has nothing to spend.
// Outputs that are not the account's say nothing of its balance.
bool means_zero_balance(const PayReadError& error);

struct CollectedUtxos {
  PaymentSeed seed;
  pay::client::PayClient client;  // bound to the network label; reused to broadcast
  pay::PayNetwork network;
  std::vector<pay::Utxo> utxos;  // in the gateway's order
};

// One request naming all 40 scripts; outputs matched by their script text through a table, and
// immature coinbase outputs (fewer than 100 confirmations) left out.
base::Result<CollectedUtxos, PayReadError> collect_payment_utxos_typed(
    const PaymentSeed& seed, std::string_view base,
    const messenger_relay_client::TransportConfig& transport, std::string_view network_label,
    std::stop_token stop = {});
base::Result<CollectedUtxos, std::string> collect_payment_utxos_with_seed(
    const PaymentSeed& seed, std::string_view base,
    const messenger_relay_client::TransportConfig& transport, std::string_view network_label,
    std::stop_token stop = {});
base::Result<CollectedUtxos, std::string> collect_payment_utxos(
    messenger_store::EncryptedDb& db, std::string_view base,
    const messenger_relay_client::TransportConfig& transport, std::string_view network_label,
    std::stop_token stop = {});

// The balance as one gateway sees it; an account without outputs, or with immature ones
// only, has 0; a gateway whose outputs are none of the account's is a failure.
base::Result<uint64_t, std::string> payment_balance_sats(
    messenger_store::EncryptedDb& db, std::string_view base,
    const messenger_relay_client::TransportConfig& transport, std::string_view network_label,
    std::stop_token stop = {});
// The balance with the base that gave it, asking the bases in order while they are
// unavailable or answer 5xx.
base::Result<std::pair<uint64_t, std::string>, std::string> payment_balance_sats_with_seed_failover(
    const PaymentSeed& seed, std::span<const std::string> bases,
    const messenger_relay_client::TransportConfig& transport, std::string_view network_label,
    std::stop_token stop = {});

}  // namespace messenger_app::registration
