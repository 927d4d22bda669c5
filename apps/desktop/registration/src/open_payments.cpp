#include "app_lib/registration/open_payments.h"

#include <map>
#include <vector>

#include "app_lib/app_state.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/utf8.h"
#include "messenger_app/registration/registration_text.h"
#include "messenger_app/registration/rotation_journal.h"
#include "messenger_app/relay_wizard/stake_journal.h"
#include "messenger_app/wallet/held_coins.h"
#include "messenger_app/wallet/send_journal.h"
#include "messenger_app/wallet/tavid_ticket.h"
#include "messenger_onchain_pay/client/history_check.h"

namespace app_lib {
namespace {

namespace registration = messenger_app::registration;
namespace wallet = messenger_app::wallet;

// A payment the recheck may settle, as the wallet's journal shapes it.
struct OpenPayment {
  wallet::SendRecord record;
  std::string commitment_hex;  // the ticket of a TavID commit or reveal; empty for a wallet payment
  wallet::TicketPart part = wallet::TicketPart::Commit;
  std::vector<std::string> stake_txids;  // the transactions of a relay stake or deregistration
  std::string_view journal = wallet::kSendJournalPrefix;  // of a wallet or registration payment
  std::optional<bool> rotation_tombstone;  // the record kind of an identity rotation's payment
};

// A relay stake or deregistration still open, as a journalled payment: the history naming
// either transaction of a package (parent or child) shows it went out. Submissions of older
// builds name no coins: nothing says what they spend, so they are left to the stake's own
// check of its journal.
std::optional<OpenPayment> open_stake(const messenger_app::relay_wizard::StakeSubmission& entry) {
  if (!messenger_app::relay_wizard::is_open_submission(entry) || entry.txids.empty() ||
      entry.spent.empty())
    return std::nullopt;
  OpenPayment payment;
  payment.record.txid = entry.txids.front();
  payment.record.gateway_txid = entry.txids.back();
  payment.record.gateway = entry.gateway;
  payment.record.spent = entry.spent;
  payment.record.signed_at = entry.signed_at;
  payment.record.state = std::string(entry.state == messenger_app::relay_wizard::kSubmitting
                                         ? wallet::kSendSigned
                                         : wallet::kSendUnanswered);
  payment.stake_txids = entry.txids;
  return payment;
}

base::Result<std::vector<OpenPayment>, std::string> read_journals(
    AppState& state, const std::filesystem::path& profile_dir) {
  auto backend = state.lock();
  if (!backend->is_open_profile(profile_dir)) return base::fail(std::string("locked"));
  std::vector<OpenPayment> payments;
  for (auto journal : {wallet::kSendJournalPrefix, wallet::kRegistrationPaymentPrefix})
    for (auto& record : TRY(wallet::journalled_sends(*backend->db, journal)))
      payments.push_back({std::move(record), {}, wallet::TicketPart::Commit, {}, journal});
  for (const auto& ticket : TRY(wallet::tavid_tickets(*backend->db)))
    for (auto& [part, payment] : wallet::ticket_payments(ticket))
      payments.push_back({std::move(payment), ticket.commitment_hex, part, {}});
  for (const auto& entry : TRY(messenger_app::relay_wizard::stake_journal(*backend->db)))
    if (auto stake = open_stake(entry)) payments.push_back(std::move(*stake));
  // A rotation's journal of an older build names no gateway to ask: it waits for the
  // rotation's own next send.
  for (bool tombstone : {false, true}) {
    auto entry = TRY(registration::read_rotation_broadcast(*backend->db, tombstone));
    if (!entry || entry->gateway.empty()) continue;
    OpenPayment payment;
    payment.record = wallet::rotation_payment(*entry);
    payment.rotation_tombstone = tombstone;
    payments.push_back(std::move(payment));
  }
  return payments;
}

base::Result<void, std::string> settle_rechecked(messenger_store::EncryptedDb& db,
                                                 const OpenPayment& payment,
                                                 std::string_view next) {
  const auto& record = payment.record;
  if (payment.rotation_tombstone)
    return registration::settle_rotation_broadcast(db, *payment.rotation_tombstone, record.txid,
                                                   next);
  if (!payment.stake_txids.empty()) {
    namespace relay_wizard = messenger_app::relay_wizard;
    if (next == wallet::kSendSent)
      relay_wizard::settle_open_submission(db, payment.stake_txids, relay_wizard::kAccepted, "");
    else
      relay_wizard::settle_open_submission(db, payment.stake_txids, relay_wizard::kReleased,
                                           wallet::kReleasedOutcome);
    return base::ok();
  }
  if (!payment.commitment_hex.empty()) {
    if (next != wallet::kSendReleased) return base::ok();
    return wallet::settle_tavid_ticket(db, payment.commitment_hex, payment.part, next,
                                       wallet::kReleasedOutcome);
  }
  const std::string gateway_txid =
      next == wallet::kSendSent && record.gateway_txid.empty() ? record.txid : record.gateway_txid;
  const std::string outcome =
      next == wallet::kSendReleased ? std::string(wallet::kReleasedOutcome) : record.outcome;
  return wallet::settle_send(db, record.txid, next, gateway_txid, outcome, payment.journal);
}

}  // namespace

base::Result<wallet::GatewayView, std::string> account_gateway_view(
    std::string_view base, const registration::PaymentSeed& seed, std::string_view network,
    const messenger_relay_client::TransportConfig& transport) {
  auto pay_network = TRY(registration::pay_network(network));
  std::vector<std::string> scripts;
  for (const auto& address : TRY(registration::watched_addresses(seed.view(), pay_network)))
    scripts.push_back(registration::hex(address.script));
  auto door = registration::pay_client_door(base, transport);
  if (!door) return base::fail(messenger_onchain_pay::client::debug(door.error()));
  auto client = std::move(door).value().expect_network(std::string(network));
  return wallet::read_gateway_view(client, scripts);
}

SentAgain send_again(std::string_view base, const registration::PaymentSeed& seed,
                     std::string_view network,
                     const messenger_relay_client::TransportConfig& transport,
                     std::string_view raw_tx, std::string_view txid) {
  namespace client = messenger_onchain_pay::client;
  auto door = registration::pay_client_door(base, transport);
  if (!door) return {wallet::kSendUnanswered, {}, door.error()};
  auto sent = std::move(door).value().expect_network(std::string(network)).broadcast(raw_tx);
  if (sent) return {wallet::kSendSent, std::move(sent).value(), std::nullopt};
  std::string_view state = wallet::state_after_broadcast(sent);
  if (state == wallet::kSendRefused) {
    auto view = account_gateway_view(base, seed, network, transport);
    if (!view)
      state = wallet::kSendUnanswered;
    else if (view->known_txids.contains(client::norm_hex(txid)))
      return {wallet::kSendSent, std::string(txid), std::nullopt};
  }
  return {state, {}, sent.error()};
}

base::Result<std::set<std::string>, std::string> recheck_open_payments(
    AppState& state, const std::filesystem::path& profile_dir,
    const registration::PaymentSeed& seed, std::string_view network,
    const messenger_relay_client::TransportConfig& transport) {
  const std::vector<OpenPayment> payments = TRY(read_journals(state, profile_dir));
  std::map<std::string, std::vector<const OpenPayment*>> open_by_gateway;
  for (const auto& payment : payments)
    // A network label is read in any letter case; a stake submission names none: its gateway's
    // view, read for this network, decides.
    if (wallet::is_open(payment.record) &&
        (base::ascii_lower(payment.record.network) == base::ascii_lower(network) ||
         (!payment.stake_txids.empty() && payment.record.network.empty())))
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
      auto backend = state.lock();
      if (!backend->is_open_profile(profile_dir)) return base::fail(std::string("locked"));
      TRY(settle_rechecked(*backend->db, *payment, *next));
    }
  }
  auto backend = state.lock();
  if (!backend->is_open_profile(profile_dir)) return base::fail(std::string("locked"));
  return wallet::coins_held_in_profile(*backend->db);
}

}  // namespace app_lib
