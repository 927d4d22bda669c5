/*
 * Derives the messenger's payment keys, turns them into a fixed set of watched addresses, and asks
 * a gateway which outputs those addresses hold. A read runs through payment_seed, pay_network,
 * watched_addresses and pay_client_door into collect_payment_utxos_typed, on which the balance
 * functions and the string-error wrappers build. Errors keep their kind until the last step,
 * because some of them mean a zero balance and not a failure. No state is held here between calls;
 * the payment seed and its scheme tag live in the store.
 */
#include "messenger_app/registration/payment_account.h"

#include <unordered_map>

#include "base/debug_text.h"
#include "base/overloaded.h"
#include "base/utf8.h"
#include "core_crypto/root_kdf.h"
#include "messenger_app/first_contact/gateway_pins.h"
#include "messenger_app/registration/account_room.h"
#include "messenger_app/registration/gateway_config.h"
#include "messenger_app/registration/gateway_failover.h"
#include "messenger_app/registration/registration_text.h"
#include "messenger_gateway_client/gateway_client.h"
#include "messenger_onchain_pay/payment_keys.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/kv.h"
#include "messenger_vault/seed.h"

namespace messenger_app::registration {
namespace {

using pay::client::ClientError;
using pay::client::PayClient;
using messenger_relay_client::TransportConfig;

// A read blob whose bytes are wiped when it goes.
struct WipedBytes {
  // The declared destructor suppresses the implicit move, so passing this on copies the bytes, and
  // each copy is wiped by its own destructor.
  base::Bytes bytes;
  ~WipedBytes() { base::wipe(bytes.data(), bytes.size()); }
};

// A failed read is an error, while an absent key is an empty optional. payment_seed depends on the
// difference: it must not derive and store a seed just because a read failed.
base::Result<std::optional<WipedBytes>, std::string> read_secret_blob(
    messenger_store::EncryptedDb& db, std::string_view key) {
  auto value = messenger_store::read_blob(db, key);
  if (!value) return base::fail(messenger_store::debug(value.error()));
  if (!*value) return std::optional<WipedBytes>();
  return std::optional<WipedBytes>(WipedBytes{std::move(**value)});
}

pay_read::Text text_error(std::string message, pay_read::TextKind kind = pay_read::TextKind::Other) {
  return {kind, std::move(message)};
}

}  // namespace

// A stored seed of the right length wins; otherwise the seed is derived from the identity seed and
// stored for later calls. A stored payment seed of another length is derived again and
// overwritten, whereas an identity seed of the wrong length fails the call. The room check comes
// first, so an enforced room gets neither.
base::Result<PaymentSeed, std::string> payment_seed(messenger_store::EncryptedDb& db) {
  if (in_enforced_room(db))
    return base::fail(std::string("mini-wallet: «Vazovo» is wallet-less — no payment seed"));

  auto stored = TRY(read_secret_blob(db, messenger_store::kPaymentSeedKey));
  if (stored && stored->bytes.size() == PaymentSeed::size()) return PaymentSeed::from(stored->bytes);

  auto identity = TRY(read_secret_blob(db, messenger_store::kIdentitySeedKey));
  if (!identity) return base::fail(std::string("mini-wallet: no identity seed to derive from"));
  if (identity->bytes.size() != messenger_vault::seed::kSeedSize)
    return base::fail(std::string("mini-wallet: corrupt identity seed"));
  // The lambda confines the identity seed object and the root to its own scope, so both are gone
  // before the store is written.
  PaymentSeed derived = [&] {
    messenger_vault::seed::IdentitySeed seed(
        base::Secret<messenger_vault::seed::kSeedSize>::from(identity->bytes));
    base::Secret<messenger_vault::seed::kRootIkmSize> root = seed.main_root_ikm();
    return core_crypto::root_kdf::derive_wallet(root.view());
  }();

  auto written = messenger_store::put_blob(db, messenger_store::kPaymentSeedKey, derived.view());
  if (!written) return base::fail(messenger_store::debug(written.error()));
  // The tag only records how the seed came about; losing it loses nothing.
  (void)messenger_store::put_blob(db, kPaymentSeedSchemeKey, base::as_bytes(kPaymentSeedScheme));
  return derived;
}

// Trimming and lowering come first, so " DevNet " becomes "devnet" and gives Regtest, just as
// "regtest" does. Any other label, the empty one included, gives nullopt and no default network.
std::optional<pay::PayNetwork> parse_pay_network(std::string_view label) {
  std::string normal = base::ascii_lower(base::trim(label));
  if (normal == "mainnet") return pay::PayNetwork::Mainnet;
  if (normal == "testnet") return pay::PayNetwork::Testnet;
  if (normal == "devnet" || normal == "regtest") return pay::PayNetwork::Regtest;
  return std::nullopt;
}

base::Result<pay::PayNetwork, std::string> pay_network(std::string_view label) {
  if (auto network = parse_pay_network(label)) return *network;
  return base::fail("unknown network label " + base::debug_quoted(label) +
                    ": refusing to derive an address on a guessed network (expected one of "
                    "mainnet, testnet, devnet, regtest — any letter case)");
}

// With a pin, the client is built on a pinned HTTP client made from the pin and the whole
// transport; without one, PayClient::create gets the proxy, the requirement and the timeout one by
// one. A new transport setting has to reach both branches.
base::Result<PayClient, ClientError> pay_client_door(std::string_view base,
                                                     const TransportConfig& transport) {
  std::optional<messenger_gateway_client::spki_pin::SpkiPin> pin =
      first_contact::gateway_pin_for_base(base);
  // The transport's own pin is a fallback, looked at only when gateway_pin_for_base gives none.
  if (!pin && transport.tls_pin && transport.tls_pin->current)
    pin = messenger_gateway_client::spki_pin::SpkiPin(*transport.tls_pin->current);
  if (pin) {
    auto http = messenger_gateway_client::pinned_http_client_for(*pin, transport);
    if (!http) {
      bool proxy = http.error().kind() == messenger_gateway_client::GatewayError::Kind::ProxyRequired;
      return base::fail(ClientError(proxy ? ClientError::Kind::ProxyRequired
                                          : ClientError::Kind::Unavailable));
    }
    return PayClient::with_pinned_http(base::trim(base), std::move(http).value());
  }
  // The view points into transport. With use_proxy set and no proxy_url it stays empty while
  // required becomes true, so create is told that a proxy is needed and is given none.
  std::optional<std::string_view> proxy;
  if (transport.use_proxy && transport.proxy_url) proxy = *transport.proxy_url;
  // A transport told to use its proxy never falls back to a direct connection.
  bool required = transport.proxy_required || transport.use_proxy;
  return PayClient::create(base, proxy, required, transport.timeout_secs);
}

base::Result<std::string, std::string> payment_receive_address(messenger_store::EncryptedDb& db,
                                                               std::string_view network_label) {
  PaymentSeed seed = TRY(payment_seed(db));
  pay::PayNetwork network = TRY(pay_network(network_label));
  auto address = pay::derive_address(seed.view(), network, 0, 0);
  if (!address) return base::fail(pay::debug(address.error()));
  return std::move(address->text);
}

// Chain 0 comes first, then chain 1, each by rising index: with 3 addresses per chain, chain 1
// index 0 would sit at position 3. Collecting takes the front as the receive address, which must
// stay the one payment_receive_address gives. One failed derivation fails the whole list, since a
// shorter one would hide outputs.
base::Result<std::vector<pay::Address>, std::string> watched_addresses(base::ByteView seed,
                                                                       pay::PayNetwork network) {
  std::vector<pay::Address> addresses;
  for (uint32_t chain : {0u, 1u}) {
    for (uint32_t index = 0; index < kWatchedAddressesPerChain; ++index) {
      auto address = pay::derive_address(seed, network, chain, index);
      if (!address) return base::fail(pay::debug(address.error()));
      addresses.push_back(std::move(address).value());
    }
  }
  return addresses;
}

std::string display(const PayReadError& error) {
  return std::visit(base::Overloaded{
                        [](const pay_read::Client& e) { return pay::client::debug(e.error); },
                        [](const pay_read::Text& e) { return e.message; },
                    },
                    error);
}

// Any text kind but Other counts, so this also takes NoOutputOfOurs, which means_zero_balance
// leaves out. A client error never counts, since the read itself did not succeed.
bool means_empty_account(const PayReadError& error) {
  const auto* text = std::get_if<pay_read::Text>(&error);
  return text && text->kind != pay_read::TextKind::Other;
}

// Outputs still maturing count as zero. NoOutputOfOurs stays an error, since an answer about other
// scripts says nothing about this account.
bool means_zero_balance(const PayReadError& error) {
  const auto* text = std::get_if<pay_read::Text>(&error);
  return text && (text->kind == pay_read::TextKind::NoFunds ||
                  text->kind == pay_read::TextKind::OnlyImmature);
}

// The label and the addresses are settled before the client is made, so a bad label or a failed
// derivation costs no request. Door and fetch failures are Client errors, the rest are Text, and
// the failover's choice to retry rests on that split.
base::Result<CollectedUtxos, PayReadError> collect_payment_utxos_typed(
    const PaymentSeed& seed, std::string_view base, const TransportConfig& transport,
    std::string_view network_label, std::stop_token stop) {
  auto network = pay_network(network_label);
  if (!network) return base::fail(text_error(network.error()));

  auto addresses = watched_addresses(seed.view(), *network);
  if (!addresses) return base::fail(text_error(addresses.error()));
  std::vector<std::string> scripts;
  // The values point into addresses, so that vector must not change while the map is in use.
  std::unordered_map<std::string, const pay::Address*> watched;
  for (const auto& address : *addresses) {
    scripts.push_back(hex(address.script));
    watched.emplace(scripts.back(), &address);
  }
  const std::string& receive_address = addresses->front().text;

  auto door = pay_client_door(base, transport);
  if (!door) return base::fail(pay_read::Client{door.error()});
  PayClient client = std::move(door).value().expect_network(std::string(network_label));
  auto answer = client.fetch_utxos(scripts, 0, std::move(stop));
  if (!answer) return base::fail(pay_read::Client{answer.error()});
  if (answer->empty()) {
    return base::fail(text_error("no funds in the messenger payment account — send coins to " +
                                     receive_address + " first",
                                 pay_read::TextKind::NoFunds));
  }

  std::vector<pay::Utxo> utxos;
  bool immature_of_ours = false;
  for (auto& raw : *answer) {
    // Byte for byte: a gateway writing the hex in capitals names none of ours.
    auto found = watched.find(raw.script_pub_key);
    if (found == watched.end()) continue;
    // An output with exactly kCoinbaseMaturity confirmations passes. Younger ones are left out
    // even when others are spendable, so a balance summed from the result excludes them.
    if (raw.coinbase && raw.confirmations < kCoinbaseMaturity) {
      immature_of_ours = true;
      continue;
    }
    // Script, chain and index come from the address derived here and not from the gateway's row.
    const pay::Address& owner = *found->second;
    utxos.push_back({.txid = std::move(raw.txid),
                     .vout = raw.vout,
                     .value = raw.value_sat,
                     .script = base::Bytes(owner.script.begin(), owner.script.end()),
                     .chain = owner.chain,
                     .index = owner.index});
  }
  // Tested before the foreign-rows case: one immature output of ours beside foreign rows gives
  // OnlyImmature, hence a zero balance and not an error.
  if (utxos.empty() && immature_of_ours) {
    return base::fail(text_error("no spendable funds in the messenger payment account yet — its "
                                 "mined outputs need " +
                                     std::to_string(kCoinbaseMaturity) + " confirmations",
                                 pay_read::TextKind::OnlyImmature));
  }
  if (utxos.empty()) {
    return base::fail(text_error("gateway returned UTXOs that don't match our payment addresses",
                                 pay_read::TextKind::NoOutputOfOurs));
  }
  return CollectedUtxos{seed.clone(), std::move(client), *network, std::move(utxos)};
}

// Flattens the error to text, which loses its kind; a caller that must tell zero from failure
// needs the typed form.
base::Result<CollectedUtxos, std::string> collect_payment_utxos_with_seed(
    const PaymentSeed& seed, std::string_view base, const TransportConfig& transport,
    std::string_view network_label, std::stop_token stop) {
  auto collected = collect_payment_utxos_typed(seed, base, transport, network_label, std::move(stop));
  if (!collected) return base::fail(display(collected.error()));
  return std::move(collected).value();
}

base::Result<CollectedUtxos, std::string> collect_payment_utxos(
    messenger_store::EncryptedDb& db, std::string_view base, const TransportConfig& transport,
    std::string_view network_label, std::stop_token stop) {
  PaymentSeed seed = TRY(payment_seed(db));
  return collect_payment_utxos_with_seed(seed, base, transport, network_label, std::move(stop));
}

namespace {

uint64_t sum_of(const std::vector<pay::Utxo>& utxos) {
  uint64_t total = 0;
  for (const auto& utxo : utxos) total += utxo.value;
  return total;
}

}  // namespace

base::Result<uint64_t, std::string> payment_balance_sats(messenger_store::EncryptedDb& db,
                                                         std::string_view base,
                                                         const TransportConfig& transport,
                                                         std::string_view network_label,
                                                         std::stop_token stop) {
  PaymentSeed seed = TRY(payment_seed(db));
  auto collected = collect_payment_utxos_typed(seed, base, transport, network_label, std::move(stop));
  if (collected) return sum_of(collected->utxos);
  if (means_zero_balance(collected.error())) return uint64_t{0};
  return base::fail(display(collected.error()));
}

// A sum or a zero balance is Done, so an empty account at one gateway ends the search. Only a
// client error that is_retryable_read accepts moves on to the next base; other client errors and
// the remaining text errors, NoOutputOfOurs among them, are Refused.
base::Result<std::pair<uint64_t, std::string>, std::string> payment_balance_sats_with_seed_failover(
    const PaymentSeed& seed, std::span<const std::string> bases, const TransportConfig& transport,
    std::string_view network_label, std::stop_token stop) {
  return gateway_failover<uint64_t>(bases, [&](const std::string& base) -> ReadStep<uint64_t> {
    // stop is copied, not moved, because this lambda may run more than once.
    auto collected = collect_payment_utxos_typed(seed, base, transport, network_label, stop);
    if (collected) return read_steps::Done<uint64_t>{sum_of(collected->utxos)};
    if (means_zero_balance(collected.error())) return read_steps::Done<uint64_t>{0};
    const auto* client = std::get_if<pay_read::Client>(&collected.error());
    if (client && client->error.is_retryable_read())
      return read_steps::TryNext{pay::client::debug(client->error)};
    return read_steps::Refused{display(collected.error())};
  });
}

}  // namespace messenger_app::registration
