// The core's own wallet (the payment account, its balance and history, its payments and the
// payments of a TavID claim, the journals of its payments, the coins they hold).
#include <algorithm>
#include <map>
#include <set>

#include "base/clock.h"
#include "base/encoding.h"
#include "base/log.h"
#include "base/utf8.h"
#include "core_crypto/random.h"
#include "messenger_app/core/families.h"
#include "messenger_app/payment_uri/amount.h"
#include "messenger_app/payment_uri/payment_request.h"
#include "messenger_app/registration/payment_account.h"
#include "messenger_app/registration/payment_history.h"
#include "messenger_app/registration/registration_text.h"
#include "messenger_app/registration/wallet_income.h"
#include "messenger_app/wallet/held_coins.h"
#include "messenger_app/wallet/open_payments.h"
#include "messenger_app/wallet/send_recheck.h"
#include "messenger_app/wallet/tavid_ticket.h"
#include "messenger_app/wallet/wallet_sides.h"
#include "messenger_onchain_pay/client/history_check.h"
#include "messenger_onchain_pay/payment_keys.h"
#include "messenger_onchain_pay/tavid_name/tavid_broadcast_error.h"
#include "messenger_onchain_pay/tavid_name/tavid_transactions.h"
#include "messenger_onchain_pay/transactions.h"
#include "messenger_store/kv.h"

namespace messenger_app::face {
namespace {

namespace client = messenger_onchain_pay::client;
namespace tavid_name = messenger_onchain_pay::tavid_name;
using messenger_onchain_pay::PayNetwork;
using messenger_store::EncryptedDb;

static_assert(std::is_same_v<PaymentSeed, registration::PaymentSeed>);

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

// A recipient that is no P2WPKH address of the wallet's network, in the words the page shows.
std::string recipient_refused_words(std::string_view recipient, PayNetwork network) {
  return "адрес получателя «" + std::string(recipient) +
         "» — не адрес P2WPKH сети кошелька (адреса " +
         std::string(messenger_onchain_pay::address_prefix(network)) + "1q…): ничего не отправлено";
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
  return with_face_error(std::move(done), [](std::string detail) {
    return Error{.kind = WalletError::Store, .detail = std::move(detail)};
  });
}

// What the gateway at `base` knows of the account's transactions and unspent coins.
base::Result<wallet::GatewayView, std::string> account_gateway_view(
    std::string_view base, const PaymentSeed& seed, std::string_view network_label,
    const TransportConfig& transport) {
  auto network = TRY(registration::pay_network(network_label));
  std::vector<std::string> scripts;
  for (const auto& address : TRY(registration::watched_addresses(seed.view(), network)))
    scripts.push_back(registration::hex(address.script));
  auto door = registration::pay_client_door(base, core_transport(transport));
  if (!door) return base::fail(client::debug(door.error()));
  auto pay = std::move(door).value().expect_network(std::string(network_label));
  return wallet::read_gateway_view(pay, scripts);
}

// The name is owned by the payment account's key 0. Both transactions pay 1 atom per virtual
// byte (the reveal at least the name's price) and return change to that key.
constexpr uint32_t kTavidOwnerIndex = 0;
constexpr uint64_t kTavidFeeRate = 1;
constexpr uint32_t kTavidChangeIndex = 0;
// The history rows read for the proof that a commit is mined.
constexpr uint32_t kCommitHistoryRows = 200;

// What a TavID payment reads from the lent profile before it pays: the account's seed and the
// primary gateway (a backup never stands in for it when money is spent).
struct TicketPayer {
  PaymentSeed seed;
  std::string gateway;
};

base::Result<TicketPayer, Error> ticket_payer(EncryptedDb& db) {
  TicketPayer payer{.seed = TRY(account_seed(db)), .gateway = registration::load_gateway(db).url};
  if (payer.gateway.empty()) return wallet_refusal(WalletError::NoGateway);
  return payer;
}

// The ticket kept for `commitment_hex` exactly as given: another spelling names no ticket.
base::Result<wallet::TavidTicketRecord, Error> kept_ticket(EncryptedDb& db,
                                                           std::string_view commitment_hex) {
  auto blob = messenger_store::read_blob(db, wallet::tavid_ticket_key(commitment_hex));
  if (!blob) return wallet_refusal(WalletError::Store, messenger_store::debug(blob.error()));
  if (!*blob) return wallet_refusal(WalletError::NoTicket);
  auto ticket = wallet::parse_tavid_ticket(base::ByteView(**blob));
  if (!ticket) return wallet_refusal(WalletError::GarbledTicket);
  return std::move(ticket).value();
}

std::string tavid_gateway_words(const client::ClientError& error) {
  return tavid_name::display(
      tavid_name::TavidBroadcastError(tavid_name::tavid_broadcast_error::Gateway{error}));
}

// "build: {}" with the builder's error, and the words on the coins held back from it.
base::Failure<Error> tavid_unbuildable(const tavid_name::TavidError& error, size_t held_back) {
  return wallet_refusal(WalletError::Unbuildable,
                        tavid_name::display(tavid_name::TavidBroadcastError(
                            tavid_name::tavid_broadcast_error::Build{error})) +
                            wallet::held_back_words(held_back));
}

// A commit or reveal that may have gone out: never worded as a refusal, so it is not paid a
// second time.
base::Failure<Error> tavid_unanswered(const client::ClientError& error, wallet::TicketPart part,
                                      std::string_view txid) {
  const bool commit = part == wallet::TicketPart::Commit;
  return wallet_refusal(
      WalletError::Unanswered,
      tavid_gateway_words(error) +
          " — no clear answer from the gateway: " + (commit ? "commit " : "reveal ") +
          std::string(txid) + " may have gone out; it is kept with its coins held back, and " +
          (commit ? "committing" : "revealing") + " this name again sends the same transaction");
}

// Writes what a broadcast of the ticket's `part` answered, while the profile is still the one
// lent. A ticket that cannot be settled stays open, its coins held, which errs on the safe side.
void settle_ticket(PaymentProfile& profile, std::string_view commitment_hex,
                   wallet::TicketPart part, std::string_view state, std::string_view outcome) {
  profile.with_profile([&](Profile& open) {
    auto settled = wallet::settle_tavid_ticket(db_of(open), commitment_hex, part, state, outcome);
    if (!settled)
      base::diag("tavid",
                 "ticket " + std::string(commitment_hex) + " not settled: " + settled.error());
  });
}

// Broadcasts the ticket's `part`, kept in the ticket beforehand, through `pay`, and writes what
// the answer settles: the transaction id the gateway answered, or why it did not.
base::Result<std::string, Error> broadcast_ticket(PaymentProfile& profile,
                                                  std::string_view commitment_hex,
                                                  wallet::TicketPart part,
                                                  const client::PayClient& pay,
                                                  const messenger_onchain_pay::SignedTx& tx) {
  auto sent = pay.broadcast(tx.raw_hex);
  const std::string_view next = wallet::state_after_broadcast(sent);
  settle_ticket(profile, commitment_hex, part, next,
                sent ? std::string() : client::debug(sent.error()));
  if (sent) return std::move(sent).value();
  if (next == wallet::kSendUnanswered) return tavid_unanswered(sent.error(), part, tx.txid);
  return wallet_refusal(WalletError::BroadcastRefused, tavid_gateway_words(sent.error()));
}

// What sending a ticket's payment again, as it was signed, left: the journal state (sent,
// refused or unanswered), the transaction id when sent, the failure otherwise. A refusal while
// the account's history names the transaction only says the node has it already, so it is sent;
// a refusal whose history cannot be read leaves it unanswered.
struct SentAgain {
  std::string_view state;
  std::string txid;
  std::optional<client::ClientError> error;
};

SentAgain send_again(const TicketPayer& payer, std::string_view network,
                     const TransportConfig& transport, std::string_view raw_tx,
                     std::string_view txid) {
  auto door = registration::pay_client_door(payer.gateway, core_transport(transport));
  if (!door) return {wallet::kSendUnanswered, {}, door.error()};
  auto sent = std::move(door).value().expect_network(std::string(network)).broadcast(raw_tx);
  if (sent) return {wallet::kSendSent, std::move(sent).value(), std::nullopt};
  std::string_view state = wallet::state_after_broadcast(sent);
  if (state == wallet::kSendRefused) {
    auto view = account_gateway_view(payer.gateway, payer.seed, network, transport);
    if (!view)
      state = wallet::kSendUnanswered;
    else if (view->known_txids.contains(client::norm_hex(txid)))
      return {wallet::kSendSent, std::string(txid), std::nullopt};
  }
  return {state, {}, sent.error()};
}

// Sends the ticket's `part` again: its transaction id when sent; nothing when refused, and a new
// one may be signed; an error while it stays without a clear answer.
base::Result<std::optional<std::string>, Error> send_ticket_again(
    PaymentProfile& profile, const TicketPayer& payer, std::string_view network,
    const TransportConfig& transport, std::string_view commitment_hex, wallet::TicketPart part,
    std::string_view raw_tx, std::string_view txid) {
  SentAgain again = send_again(payer, network, transport, raw_tx, txid);
  settle_ticket(profile, commitment_hex, part, again.state,
                again.error ? client::debug(*again.error) : "");
  if (again.state == wallet::kSendSent) return std::optional(std::move(again.txid));
  if (again.state == wallet::kSendRefused) return std::optional<std::string>();
  return tavid_unanswered(*again.error, part, txid);
}

// The mined height of the commit `commit_txid` in the history of the scripts of `collected`'s
// coins (held ones too: the commit's may be among them), or the words that say it is not mined.
base::Result<uint64_t, Error> commit_height(const registration::CollectedUtxos& collected,
                                            std::string_view commit_txid) {
  std::set<std::string> funded;
  for (const auto& utxo : collected.utxos) funded.insert(registration::hex(utxo.script));
  std::vector<std::string> scripts(funded.begin(), funded.end());
  auto page = collected.client.fetch_history_checked(scripts, kCommitHistoryRows, 0);
  if (!page) return wallet_refusal(WalletError::GatewayRead, client::debug(page.error()));
  const std::string wanted = client::norm_hex(commit_txid);
  for (const auto& row : page->accepted)
    if (row.item.height > 0 && client::norm_hex(row.item.txid) == wanted)
      return uint64_t(row.item.height);
  std::string words =
      "commit ещё не подтверждён в цепи — дождитесь его майнинга (≥6 блоков до reveal)";
  if (!page->refused.empty())
    words += "; шлюз прислал строк, отвергнутых сверкой: " + std::to_string(page->refused.size()) +
             " — " + registration::history_refusal_summary(page->refused);
  return wallet_refusal(WalletError::CommitUnmined, std::move(words));
}

// The account's spendable coins at the payer's gateway, with the client that read them.
base::Result<registration::CollectedUtxos, Error> coins_to_spend(const TicketPayer& payer,
                                                                 std::string_view network,
                                                                 const TransportConfig& transport) {
  auto collected = registration::collect_payment_utxos_with_seed(
      payer.seed, payer.gateway, core_transport(transport), network, {});
  if (!collected) return wallet_refusal(WalletError::GatewayRead, std::move(collected).error());
  return std::move(collected).value();
}

// A commit ticket about to be revealed, with what pays the reveal and the ticket's nonce.
struct RevealTicket {
  wallet::TavidTicketRecord ticket;
  TicketPayer payer;
  tavid_name::Nonce nonce{};
};

base::Result<RevealTicket, Error> reveal_ticket(PaymentProfile& profile,
                                                std::string_view commitment_hex) {
  auto read = TRY(on_payment_profile<RevealTicket>(
      profile, [&](EncryptedDb& db) -> base::Result<RevealTicket, Error> {
        wallet::TavidTicketRecord ticket = TRY(kept_ticket(db, commitment_hex));
        return RevealTicket{.ticket = std::move(ticket), .payer = TRY(ticket_payer(db))};
      }));
  auto nonce = base::from_hex_fixed<32>(read.ticket.nonce_hex);
  if (!nonce) return wallet_refusal(WalletError::GarbledNonce);
  read.nonce = *nonce;
  return read;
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

  base::Result<PaymentHistoryAudit, Error> audit_payment_history(
      const PaymentSeed& seed, std::string_view primary_gateway, std::string_view network_label,
      const TransportConfig& transport, std::optional<uint32_t> limit,
      std::stop_token stop) override {
    if (base::trim(primary_gateway).empty()) return wallet_refusal(WalletError::NoGateway);
    auto collected = registration::collect_payment_utxos_typed(
        seed, primary_gateway, core_transport(transport), network_label, stop);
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
    auto balance = registration::payment_balance_sats_with_seed_failover(
        seed, bases, core_transport(transport), network_label, stop);
    if (!balance) return wallet_refusal(WalletError::GatewayRead, std::move(balance).error());
    return std::move(balance).value();
  }

  base::Result<WalletIncomeRead, Error> wallet_income(std::span<const std::string> gateways,
                                                      const TransportConfig& transport,
                                                      std::string_view address,
                                                      std::optional<uint32_t> limit,
                                                      std::stop_token stop) override {
    if (gateways.empty()) return wallet_refusal(WalletError::NoGateway);
    if (base::trim(address).empty()) return wallet_refusal(WalletError::NoReceiveAddress);
    auto read = registration::read_wallet_income(gateways, core_transport(transport), address,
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
      auto view = account_gateway_view(gateway, seed, network, transport);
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
    // Whatever the page checked, nothing is asked of a gateway for an address no transfer pays.
    if (const auto pays_on = registration::parse_pay_network(network);
        pays_on && !messenger_onchain_pay::address_to_p2wpkh_spk(order.recipient, *pays_on))
      return wallet_refusal(WalletError::BadRecipient,
                            recipient_refused_words(order.recipient, *pays_on));
    std::string gateway;
    auto seed = TRY(on_payment_profile<PaymentSeed>(
        profile, [&](EncryptedDb& db) -> base::Result<PaymentSeed, Error> {
          PaymentSeed read = TRY(account_seed(db));
          gateway = registration::load_gateway(db).url;
          return read;
        }));
    if (gateway.empty()) return wallet_refusal(WalletError::NoGateway);

    const auto held = TRY(recheck_open_payments(profile, seed, network, transport));
    auto collected = registration::collect_payment_utxos_with_seed(
        seed, gateway, core_transport(transport), network, {});
    if (!collected) return wallet_refusal(WalletError::GatewayRead, std::move(collected).error());
    const size_t held_back = wallet::drop_held_coins(collected->utxos, held);
    auto signed_tx = messenger_onchain_pay::build_transfer_tx(
        seed.view(), collected->network, order.recipient,
        {.amount = order.amount_sat, .fee = order.fee_sat, .utxos = collected->utxos});
    if (!signed_tx)
      return wallet_refusal(WalletError::Unbuildable,
                            messenger_onchain_pay::display(signed_tx.error()) +
                                wallet::held_back_words(held_back));

    const wallet::SendRecord record{.txid = signed_tx->txid,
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

  base::Result<TavidCommitSent, Error> commit_tavid_name(
      PaymentProfile& profile, std::string_view name, std::string_view network,
      const TransportConfig& transport) override {
    // The newest ticket of `name` whose commit was signed here and never answered sent or
    // refused: it may be on its way, so committing the name again sends it again rather than a
    // new commit with a new nonce and a second fee. Tickets of older builds kept no transaction.
    std::optional<wallet::TavidTicketRecord> unsettled;
    const TicketPayer payer = TRY(on_payment_profile<TicketPayer>(
        profile, [&](EncryptedDb& db) -> base::Result<TicketPayer, Error> {
          TicketPayer read = TRY(ticket_payer(db));
          for (auto& ticket : TRY(payment_store_step(wallet::tavid_tickets(db)))) {
            if (ticket.name != name || ticket.network != network || ticket.raw_tx.empty() ||
                !wallet::sent_again_on_retry(ticket.state))
              continue;
            if (!unsettled || ticket.signed_at >= unsettled->signed_at)
              unsettled = std::move(ticket);
          }
          return read;
        }));
    const auto sent_commit = [](const wallet::TavidTicketRecord& ticket, std::string txid) {
      return TavidCommitSent{.txid = std::move(txid),
                             .commitment_hex = ticket.commitment_hex,
                             .name = ticket.name,
                             .owner_index = ticket.owner_index};
    };
    if (unsettled)
      if (auto resent = TRY(send_ticket_again(profile, payer, network, transport,
                                              unsettled->commitment_hex, wallet::TicketPart::Commit,
                                              unsettled->raw_tx, unsettled->commit_txid)))
        return sent_commit(*unsettled, std::move(*resent));

    tavid_name::Nonce nonce{};
    core_crypto::random::generate_random_bytes(nonce);
    const auto held = TRY(recheck_open_payments(profile, payer.seed, network, transport));
    auto collected = TRY(coins_to_spend(payer, network, transport));
    const size_t held_back = wallet::drop_held_coins(collected.utxos, held);
    auto commit = tavid_name::build_tavid_commit_tx(collected.seed.view(), collected.network,
                                                    collected.utxos, name, kTavidOwnerIndex, nonce,
                                                    kTavidFeeRate, kTavidChangeIndex);
    if (!commit) return tavid_unbuildable(commit.error(), held_back);

    const wallet::TavidTicketRecord ticket{.commitment_hex = base::to_hex(commit->commitment),
                                           .name = commit->name,
                                           .owner_index = commit->owner_index,
                                           .nonce_hex = base::to_hex(nonce),
                                           .commit_txid = commit->tx.txid,
                                           .raw_tx = commit->tx.raw_hex,
                                           .spent = wallet::coin_keys(commit->tx),
                                           .network = std::string(network),
                                           .gateway = payer.gateway,
                                           .signed_at = base::unix_seconds(),
                                           .state = std::string(wallet::kSendSigned),
                                           .outcome = {}};
    // The ticket must be in the profile before the commit leaves this machine: it holds the only
    // copy of the nonce (a commit whose nonce is lost can never be revealed) and the transaction
    // a commit without a clear answer is sent again as. A profile locked or switched meanwhile
    // has nowhere to keep it, so nothing is sent.
    TRY(on_payment_profile<void>(profile, [&](EncryptedDb& db) -> base::Result<void, Error> {
      auto kept = wallet::put_tavid_ticket(db, ticket);
      if (!kept)
        return wallet_refusal(
            WalletError::TicketNotKept,
            "commit-тикет не сохранён, транзакция не отправлена: " + kept.error());
      return base::ok();
    }));
    return sent_commit(
        ticket, TRY(broadcast_ticket(profile, ticket.commitment_hex, wallet::TicketPart::Commit,
                                     collected.client, commit->tx)));
  }

  base::Result<TavidRevealStart, Error> begin_tavid_reveal(
      PaymentProfile& profile, std::string_view commitment_hex, std::string_view network,
      const TransportConfig& transport) override {
    auto [ticket, payer, nonce] = TRY(reveal_ticket(profile, commitment_hex));
    TavidRevealStart start{.name = ticket.name};
    if (const auto& earlier = ticket.reveal;
        earlier && earlier->network == network && wallet::sent_again_on_retry(earlier->state))
      // Sent again as it was signed, at the price it was signed for.
      if (auto resent =
              TRY(send_ticket_again(profile, payer, network, transport, ticket.commitment_hex,
                                    wallet::TicketPart::Reveal, earlier->raw_tx, earlier->txid)))
        start.resent = TavidRevealSent{.txid = std::move(*resent),
                                       .price_atoms = earlier->price_atoms,
                                       .price_height = earlier->price_height,
                                       .name = ticket.name};
    return start;
  }

  base::Result<TavidRevealSent, Error> reveal_tavid_name(
      PaymentProfile& profile, std::string_view commitment_hex, const TavidRevealPrice& price,
      std::string_view network, const TransportConfig& transport) override {
    auto [ticket, payer, nonce] = TRY(reveal_ticket(profile, commitment_hex));
    const auto held = TRY(recheck_open_payments(profile, payer.seed, network, transport));
    auto collected = TRY(coins_to_spend(payer, network, transport));
    const uint64_t mined_at = TRY(commit_height(collected, ticket.commit_txid));
    const size_t held_back = wallet::drop_held_coins(collected.utxos, held);
    tavid_name::TavidCommit commit{.confirmation_height = mined_at,
                                   .name = ticket.name,
                                   .nonce = nonce,
                                   .owner_index = ticket.owner_index};
    auto reveal = tavid_name::build_tavid_reveal_tx(
        collected.seed.view(), collected.network, collected.utxos, commit, price.price_atoms,
        uint64_t(price.current_height), kTavidFeeRate, kTavidChangeIndex);
    if (!reveal) return tavid_unbuildable(reveal.error(), held_back);
    // The builder computes the commitment again from the ticket's name, nonce and owner key: a
    // reveal that proves another commitment than the one committed on chain would pay the price
    // for nothing.
    if (const std::string proven = base::to_hex(reveal->commitment);
        proven != base::ascii_lower(ticket.commitment_hex))
      return wallet_refusal(WalletError::RevealMismatch,
                            "reveal не совпадает с commit-тикетом: commitment " + proven +
                                " вместо " + ticket.commitment_hex + " — ничего не отправлено");

    const wallet::TavidRevealPayment payment{.txid = reveal->tx.txid,
                                             .raw_tx = reveal->tx.raw_hex,
                                             .spent = wallet::coin_keys(reveal->tx),
                                             .network = std::string(network),
                                             .gateway = payer.gateway,
                                             .signed_at = base::unix_seconds(),
                                             .price_atoms = price.price_atoms,
                                             .price_height = price.price_height,
                                             .state = std::string(wallet::kSendSigned),
                                             .outcome = {}};
    // The reveal must be in the ticket before it leaves this machine: a reveal whose answer is
    // lost is then sent again as the same transaction, never paid a second time.
    TRY(on_payment_profile<void>(profile, [&](EncryptedDb& db) -> base::Result<void, Error> {
      auto kept = wallet::record_tavid_reveal(db, ticket.commitment_hex, payment);
      if (!kept)
        return wallet_refusal(
            WalletError::TicketNotKept,
            "reveal не записан в commit-тикет, транзакция не отправлена: " + kept.error());
      return base::ok();
    }));
    return TavidRevealSent{
        .txid = TRY(broadcast_ticket(profile, ticket.commitment_hex, wallet::TicketPart::Reveal,
                                     collected.client, reveal->tx)),
        .price_atoms = price.price_atoms,
        .price_height = price.price_height,
        .name = std::move(ticket.name)};
  }

  void payment_balance(Profile& profile, Worker& worker,
                       const std::optional<OnionProxy>& onion_proxy, std::string network,
                       std::string gateway) override {
    core_worker(worker).payment_balance(requests_of(profile, onion_proxy), std::move(network),
                                        std::move(gateway));
  }
  void payment_history(Profile& profile, Worker& worker,
                       const std::optional<OnionProxy>& onion_proxy, std::string network,
                       std::string gateway) override {
    core_worker(worker).payment_history(requests_of(profile, onion_proxy), std::move(network),
                                        std::move(gateway));
  }
  void relay_stake(Profile& profile, Worker& worker, const std::optional<OnionProxy>& onion_proxy,
                   std::string network, std::vector<std::string> gateways) override {
    core_worker(worker).relay_stake(requests_of(profile, onion_proxy), std::move(network),
                                    std::move(gateways));
  }
  void relay_dereg(Profile& profile, Worker& worker, const std::optional<OnionProxy>& onion_proxy,
                   std::string network, std::vector<std::string> gateways) override {
    core_worker(worker).relay_dereg(requests_of(profile, onion_proxy), std::move(network),
                                    std::move(gateways));
  }
};

}  // namespace

Wallet& core_wallet() {
  static CoreWallet family;
  return family;
}

}  // namespace messenger_app::face
