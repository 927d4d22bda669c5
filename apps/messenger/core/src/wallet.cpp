// The core's own wallet (the payment account, its balance and history, the journals of its
// payments, the coins they hold): each operation is the core's function of the same name.
#include <algorithm>
#include <set>

#include <map>

#include "base/clock.h"
#include "base/encoding.h"
#include "base/log.h"
#include "base/utf8.h"
#include "families.h"
#include "messenger_app/payment_uri/amount.h"
#include "messenger_app/payment_uri/payment_request.h"
#include "messenger_app/registration/payment_history.h"
#include "messenger_app/registration/registration_text.h"
#include "messenger_app/registration/wallet_income.h"
#include "messenger_app/wallet/open_payments.h"
#include "messenger_app/wallet/wallet_sides.h"
#include "messenger_onchain_pay/transactions.h"

namespace messenger_app::face {
namespace {

namespace client = messenger_onchain_pay::client;
using messenger_onchain_pay::PayNetwork;
using messenger_relay_client::TransportConfig;
using messenger_store::EncryptedDb;

base::Failure<Error> wallet_refusal(WalletError kind, std::string detail = {}) {
  return base::fail(Error{.kind = kind, .detail = std::move(detail)});
}

// A link is read for the profile's network whatever its label: an unknown label is the test
// network, so a link is never taken for one on the main network by a guess.
PayNetwork payment_link_network(std::string_view network_label) {
  std::string label = base::ascii_lower(network_label);
  if (label == "mainnet") return PayNetwork::Mainnet;
  if (label == "devnet" || label == "regtest") return PayNetwork::Regtest;
  return PayNetwork::Testnet;
}

PaymentHistoryAudit history_audit_of(const client::HistoryPage& page) {
  PaymentHistoryAudit audit{.measured = true,
                            .returned = page.accepted.size() + page.refused.size(),
                            .accepted = page.accepted.size(),
                            .refused_count = page.refused.size()};
  for (auto& tally : registration::history_refusal_tally(page.refused))
    audit.refusals.push_back({.reason = std::move(tally.reason), .count = tally.count});
  audit.unverified = uint64_t(std::count_if(page.accepted.begin(), page.accepted.end(),
                                            [](const auto& row) { return row.unverified; }));
  return audit;
}

WalletIncome wallet_income_of(registration::WalletIncome income) {
  WalletIncome read{.address = std::move(income.address),
                    .total_paid_sat = income.total_paid_sat,
                    .estimate = income.estimate,
                    .estimate_method = std::move(income.estimate_method)};
  for (const auto& payout : income.recent_payouts)
    read.recent_payouts.push_back({.height = payout.height,
                                   .amount_sat = payout.amount_sat,
                                   .epoch_index = payout.epoch_index});
  for (const auto& epoch : income.epochs_summary)
    read.epochs_summary.push_back({.epoch_index = epoch.epoch_index,
                                   .my_sat = epoch.my_sat,
                                   .total_sat = epoch.total_sat,
                                   .relay_count = epoch.relay_count});
  return read;
}

// The payment's error for a broadcast that may have gone out: never worded as a refusal, so it
// is not paid a second time.
std::string payment_unanswered_words(const client::ClientError& error, std::string_view txid) {
  return client::debug(error) + " — no clear answer from the gateway: payment " +
         std::string(txid) +
         " may have gone out; it is kept, its coins are not spent again, and the wallet checks "
         "it again when it is next opened";
}

// The payment account's seed, or why it has none in the account's words.
base::Result<PaymentSeed, Error> account_seed(EncryptedDb& db) {
  auto seed = registration::payment_seed(db);
  if (!seed) return wallet_refusal(WalletError::NoPaymentSeed, std::move(seed).error());
  return std::move(seed).value();
}

// Runs `step` on the lent profile; Locked when it is gone, else what the step answered.
template <class T>
base::Result<T, Error> on_payment_profile(
    PaymentProfile& profile, const std::function<base::Result<T, Error>(EncryptedDb&)>& step) {
  std::optional<base::Result<T, Error>> answer;
  if (!profile.with_profile([&](Profile& open) { answer.emplace(step(db_of(open))); }))
    return wallet_refusal(WalletError::Locked);
  return std::move(*answer);
}

// A store's failure, in the words its function gave.
template <class T>
base::Result<T, Error> payment_store_step(base::Result<T, std::string> done) {
  if (!done) return wallet_refusal(WalletError::Store, std::move(done).error());
  if constexpr (std::is_void_v<T>)
    return base::ok();
  else
    return std::move(done).value();
}

class CoreWallet final : public Wallet {
 public:
  base::Result<PaymentSeed, Error> payment_seed(Profile& profile) override {
    return account_seed(db_of(profile));
  }
  base::Result<std::string, Error> payment_receive_address(
      Profile& profile, std::string_view network_label) override {
    PaymentSeed seed = TRY(account_seed(db_of(profile)));
    auto network = registration::pay_network(network_label);
    if (!network) return wallet_refusal(WalletError::UnknownNetwork, std::move(network).error());
    auto address = messenger_onchain_pay::derive_address(seed.view(), *network, 0, 0);
    if (!address)
      return wallet_refusal(WalletError::KeyDerivation,
                            messenger_onchain_pay::debug(address.error()));
    return std::move(address->text);
  }

  base::Result<PaymentLinkRead, Error> read_payment_link(std::string_view text,
                                                         std::string_view network_label) override {
    auto link = payment_uri::find_payment_uri(text);
    if (!link) return wallet_refusal(WalletError::NoPaymentLink);
    auto request =
        payment_uri::PaymentRequest::parse(*link, payment_link_network(network_label));
    if (!request)
      return wallet_refusal(WalletError::PaymentLinkUnreadable,
                            payment_uri::display(request.error()));
    PaymentLinkRead read{.address = std::move(request->address),
                         .amount_atoms = request->amount,
                         .label = std::move(request->label),
                         .message = std::move(request->message)};
    if (request->amount) read.amount_tav = payment_uri::format_amount(*request->amount);
    if (request->memo) {
      std::string_view memo = base::as_text(*request->memo);
      if (base::valid_utf8(memo)) read.memo_text = std::string(memo);
      read.memo_hex = base::to_hex(*request->memo);
    }
    return read;
  }
  base::Result<WalletSides, Error> wallet_sides(const PaymentSeed& seed,
                                                std::string_view network_label,
                                                std::optional<uint64_t> balance,
                                                std::string_view balance_error) override {
    wallet::BalanceRead read = std::string(balance_error);
    if (balance) read = *balance;
    auto sides = wallet::sides(seed.view(), network_label, read);
    if (!sides)
      return wallet_refusal(registration::parse_pay_network(network_label)
                                ? WalletError::KeyDerivation
                                : WalletError::UnknownNetwork,
                            std::move(sides).error());
    return WalletSides{.transparent_balance = sides->transparent_balance,
                       .shielded_balance = sides->shielded_balance,
                       .transparent_address = std::move(sides->transparent_address),
                       .transparent_error = std::move(sides->transparent_error),
                       .shielded_reason = std::move(sides->shielded_reason)};
  }

  base::Result<client::PayClient, client::ClientError> pay_client(
      std::string_view base, const TransportConfig& transport) override {
    return registration::pay_client_door(base, transport);
  }
  base::Result<CollectedUtxos, std::string> collect_utxos(const PaymentSeed& seed,
                                                          std::string_view base,
                                                          const TransportConfig& transport,
                                                          std::string_view network_label,
                                                          std::stop_token stop) override {
    return registration::collect_payment_utxos_with_seed(seed, base, transport, network_label,
                                                         stop);
  }
  base::Result<PaymentHistoryAudit, Error> audit_payment_history(
      const PaymentSeed& seed, std::string_view primary_gateway, std::string_view network_label,
      const TransportConfig& transport, std::optional<uint32_t> limit,
      std::stop_token stop) override {
    if (base::trim(primary_gateway).empty()) return wallet_refusal(WalletError::NoGateway);
    auto collected = registration::collect_payment_utxos_typed(seed, primary_gateway, transport,
                                                               network_label, stop);
    if (!collected) {
      if (!registration::means_empty_account(collected.error()))
        return wallet_refusal(WalletError::PaymentRead, registration::display(collected.error()));
      return PaymentHistoryAudit{.unmeasured_reason = registration::display(collected.error())};
    }
    // Each funded script is asked once, however many of the account's coins it holds.
    std::set<std::string> funded;
    for (const auto& utxo : collected->utxos) funded.insert(registration::hex(utxo.script));
    std::vector<std::string> scripts(funded.begin(), funded.end());
    auto page = collected->client.fetch_history_checked(
        scripts, registration::history_page_size(limit), 0, std::move(stop));
    if (!page) return wallet_refusal(WalletError::GatewayRead, client::debug(page.error()));
    return history_audit_of(*page);
  }

  base::Result<std::pair<uint64_t, std::string>, Error> balance_with_failover(
      const PaymentSeed& seed, std::span<const std::string> bases, const TransportConfig& transport,
      std::string_view network_label, std::stop_token stop) override {
    auto balance = registration::payment_balance_sats_with_seed_failover(seed, bases, transport,
                                                                         network_label, stop);
    if (!balance) return wallet_refusal(WalletError::GatewayRead, std::move(balance).error());
    return std::move(balance).value();
  }
  base::Result<GatewayView, std::string> gateway_view(std::string_view base,
                                                      const PaymentSeed& seed,
                                                      std::string_view network_label,
                                                      const TransportConfig& transport) override {
    auto network = TRY(registration::pay_network(network_label));
    std::vector<std::string> scripts;
    for (const auto& address : TRY(registration::watched_addresses(seed.view(), network)))
      scripts.push_back(registration::hex(address.script));
    auto door = registration::pay_client_door(base, transport);
    if (!door) return base::fail(client::debug(door.error()));
    auto pay = std::move(door).value().expect_network(std::string(network_label));
    return wallet::read_gateway_view(pay, scripts);
  }

  base::Result<WalletIncomeRead, Error> wallet_income(std::span<const std::string> gateways,
                                                      const TransportConfig& transport,
                                                      std::string_view address,
                                                      std::optional<uint32_t> limit,
                                                      std::stop_token stop) override {
    if (gateways.empty()) return wallet_refusal(WalletError::NoGateway);
    if (base::trim(address).empty()) return wallet_refusal(WalletError::NoReceiveAddress);
    auto read = registration::read_wallet_income(gateways, transport, address,
                                                 registration::income_limit(limit), stop);
    if (!read) return wallet_refusal(WalletError::GatewayRead, std::move(read).error());
    return WalletIncomeRead{.income = wallet_income_of(std::move(read->first)),
                            .gateway = std::move(read->second)};
  }

  base::Result<std::set<std::string>, Error> recheck_open_payments(
      PaymentProfile& profile, const PaymentSeed& seed, std::string_view network,
      const TransportConfig& transport) override {
    using Payments = std::vector<wallet::OpenPayment>;
    const Payments payments = TRY(on_payment_profile<Payments>(
        profile, [](EncryptedDb& db) { return payment_store_step(wallet::open_payments(db)); }));
    std::map<std::string, std::vector<const wallet::OpenPayment*>> open_by_gateway;
    for (const auto& payment : payments)
      // A network label is read in any letter case; a stake submission names none: its
      // gateway's view, read for this network, decides.
      if (wallet::can_be_rechecked(payment) &&
          (base::ascii_lower(payment.record.network) == base::ascii_lower(network) ||
           (payment.journal == wallet::PaymentJournal::RelayStake &&
            payment.record.network.empty())))
        open_by_gateway[payment.record.gateway].push_back(&payment);

    for (const auto& [gateway, open] : open_by_gateway) {
      auto view = gateway_view(gateway, seed, network, transport);
      if (!view) {
        base::diag("wallet", "open payments not rechecked at " + gateway + ": " + view.error());
        continue;
      }
      const uint64_t now = base::unix_seconds();
      for (const auto* payment : open) {
        auto next = wallet::rechecked_state(payment->record, *view, now);
        if (!next) continue;
        TRY(on_payment_profile<void>(profile, [&](EncryptedDb& db) {
          return payment_store_step(wallet::settle_rechecked(db, *payment, *next));
        }));
      }
    }
    return on_payment_profile<std::set<std::string>>(profile, [](EncryptedDb& db) {
      return payment_store_step(wallet::coins_held_in_profile(db));
    });
  }

  base::Result<std::string, Error> pay(PaymentProfile& profile, const PaymentOrder& order,
                                       std::string_view network,
                                       const TransportConfig& transport) override {
    std::string gateway;
    auto seed = TRY(on_payment_profile<PaymentSeed>(
        profile, [&](EncryptedDb& db) -> base::Result<PaymentSeed, Error> {
          PaymentSeed read = TRY(account_seed(db));
          gateway = registration::load_gateway(db).url;
          return read;
        }));
    if (gateway.empty()) return wallet_refusal(WalletError::NoGateway);

    const auto held = TRY(recheck_open_payments(profile, seed, network, transport));
    auto collected =
        registration::collect_payment_utxos_with_seed(seed, gateway, transport, network, {});
    if (!collected) return wallet_refusal(WalletError::GatewayRead, std::move(collected).error());
    const size_t held_back = wallet::drop_held_coins(collected->utxos, held);
    auto signed_tx = messenger_onchain_pay::build_transfer_tx(
        seed.view(), collected->network, order.recipient,
        {.amount = order.amount_sat, .fee = order.fee_sat, .utxos = collected->utxos});
    if (!signed_tx)
      return wallet_refusal(WalletError::Unbuildable,
                            messenger_onchain_pay::display(signed_tx.error()) +
                                wallet::held_back_words(held_back));

    const SendRecord record{.txid = signed_tx->txid,
                            .raw_tx = signed_tx->raw_hex,
                            .recipient = order.recipient,
                            .amount_sat = order.amount_sat,
                            .fee_sat = order.fee_sat,
                            .network = std::string(network),
                            .gateway = gateway,
                            .spent = wallet::coin_keys(*signed_tx),
                            .signed_at = base::unix_seconds()};
    // The payment is written down before it can leave; a profile locked or switched meanwhile
    // has nowhere to write it, so nothing is broadcast.
    TRY(on_payment_profile<void>(profile, [&](EncryptedDb& db) {
      return payment_store_step(wallet::record_signed_send(db, record));
    }));

    auto sent = collected->client.broadcast(signed_tx->raw_hex);
    const std::string_view next = wallet::state_after_broadcast(sent);
    // A settlement that cannot be written (or a profile locked meanwhile) leaves the record
    // "signed": still known, only not settled; the gateway's answer is reported all the same.
    profile.with_profile([&](Profile& open) {
      auto settled = wallet::settle_send(db_of(open), record.txid, next,
                                         sent ? std::string_view(*sent) : std::string_view(),
                                         sent ? std::string() : client::debug(sent.error()));
      if (!settled)
        base::diag("wallet", "payment " + record.txid + " not settled: " + settled.error());
    });
    if (sent) return std::move(sent).value();
    if (next == wallet::kSendUnanswered)
      return wallet_refusal(WalletError::Unanswered,
                            payment_unanswered_words(sent.error(), record.txid));
    return wallet_refusal(WalletError::BroadcastRefused, client::debug(sent.error()));
  }

  base::Result<std::vector<TavidTicketRecord>, std::string> tavid_tickets(
      Profile& profile) override {
    return wallet::tavid_tickets(db_of(profile));
  }
  base::Result<void, std::string> put_tavid_ticket(Profile& profile,
                                                   const TavidTicketRecord& ticket) override {
    return wallet::put_tavid_ticket(db_of(profile), ticket);
  }
  base::Result<void, std::string> settle_tavid_ticket(Profile& profile,
                                                      std::string_view commitment_hex,
                                                      TicketPart part, std::string_view state,
                                                      std::string_view outcome) override {
    return wallet::settle_tavid_ticket(db_of(profile), commitment_hex, part, state, outcome);
  }
  base::Result<void, std::string> record_tavid_reveal(Profile& profile,
                                                      std::string_view commitment_hex,
                                                      const TavidRevealPayment& reveal) override {
    return wallet::record_tavid_reveal(db_of(profile), commitment_hex, reveal);
  }

  void payment_balance(Worker& worker, const messenger_relay_client::TransportConfig& transport,
                       std::string network, std::string gateway) override {
    core_worker(worker).payment_balance(transport, std::move(network), std::move(gateway));
  }
  void payment_history(Worker& worker, const messenger_relay_client::TransportConfig& transport,
                       std::string network, std::string gateway) override {
    core_worker(worker).payment_history(transport, std::move(network), std::move(gateway));
  }
  void relay_stake(Worker& worker, const messenger_relay_client::TransportConfig& transport,
                   std::string network, std::vector<std::string> gateways) override {
    core_worker(worker).relay_stake(transport, std::move(network), std::move(gateways));
  }
  void relay_dereg(Worker& worker, const messenger_relay_client::TransportConfig& transport,
                   std::string network, std::vector<std::string> gateways) override {
    core_worker(worker).relay_dereg(transport, std::move(network), std::move(gateways));
  }
};

}  // namespace

Wallet& core_wallet() {
  static CoreWallet family;
  return family;
}

}  // namespace messenger_app::face
