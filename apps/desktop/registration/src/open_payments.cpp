#include "app_lib/registration/open_payments.h"

#include <map>
#include <vector>

#include "app_lib/app_state.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/utf8.h"
#include "messenger_app/registration/registration_text.h"
#include "messenger_app/wallet/held_coins.h"
#include "messenger_app/wallet/open_payments.h"
#include "messenger_app/wallet/send_journal.h"
#include "messenger_onchain_pay/client/history_check.h"

namespace app_lib {
namespace {

namespace registration = messenger_app::registration;
namespace wallet = messenger_app::wallet;

// The open payments of the profile at `profile_dir`, read under the lock.
base::Result<std::vector<wallet::OpenPayment>, std::string> read_journals(
    AppState& state, const std::filesystem::path& profile_dir) {
  auto backend = state.lock();
  if (!backend->is_open_profile(profile_dir)) return base::fail(std::string("locked"));
  return wallet::open_payments(*backend->db);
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
  const std::vector<wallet::OpenPayment> payments = TRY(read_journals(state, profile_dir));
  std::map<std::string, std::vector<const wallet::OpenPayment*>> open_by_gateway;
  for (const auto& payment : payments)
    // A network label is read in any letter case; a stake submission names none: its gateway's
    // view, read for this network, decides.
    if (wallet::can_be_rechecked(payment) &&
        (base::ascii_lower(payment.record.network) == base::ascii_lower(network) ||
         (payment.journal == wallet::PaymentJournal::RelayStake && payment.record.network.empty())))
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
      TRY(wallet::settle_rechecked(*backend->db, *payment, *next));
    }
  }
  auto backend = state.lock();
  if (!backend->is_open_profile(profile_dir)) return base::fail(std::string("locked"));
  return wallet::coins_held_in_profile(*backend->db);
}

}  // namespace app_lib
