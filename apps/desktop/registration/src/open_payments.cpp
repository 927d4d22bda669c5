#include "app_lib/registration/open_payments.h"

#include <map>
#include <vector>

#include "app_lib/app_state.h"
#include "app_lib/unlock_steps.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/utf8.h"
#include "messenger_onchain_pay/client/history_check.h"

namespace app_lib {
namespace {

namespace face = messenger_app::face;

// The open payments of the profile at `profile_dir`, read under the lock.
base::Result<std::vector<face::OpenPayment>, std::string> read_journals(
    AppState& state, const std::filesystem::path& profile_dir) {
  auto backend = state.lock();
  if (!backend->is_open_profile(profile_dir)) return base::fail(std::string("locked"));
  return backend->face().wallet().open_payments(*backend->db);
}

}  // namespace

SentAgain send_again(face::Wallet& wallet, std::string_view base, const face::PaymentSeed& seed,
                     std::string_view network,
                     const messenger_relay_client::TransportConfig& transport,
                     std::string_view raw_tx, std::string_view txid) {
  namespace client = messenger_onchain_pay::client;
  auto door = wallet.pay_client(base, transport);
  if (!door) return {face::kSendUnanswered, {}, door.error()};
  auto sent = std::move(door).value().expect_network(std::string(network)).broadcast(raw_tx);
  if (sent) return {face::kSendSent, std::move(sent).value(), std::nullopt};
  std::string_view state = face::state_after_broadcast(sent);
  if (state == face::kSendRefused) {
    auto view = wallet.gateway_view(base, seed, network, transport);
    if (!view)
      state = face::kSendUnanswered;
    else if (view->known_txids.contains(client::norm_hex(txid)))
      return {face::kSendSent, std::string(txid), std::nullopt};
  }
  return {state, {}, sent.error()};
}

base::Result<std::set<std::string>, std::string> recheck_open_payments(
    AppState& state, const std::filesystem::path& profile_dir, const face::PaymentSeed& seed,
    std::string_view network, const messenger_relay_client::TransportConfig& transport) {
  const std::vector<face::OpenPayment> payments = TRY(read_journals(state, profile_dir));
  face::Wallet& wallet = state.lock()->face().wallet();
  std::map<std::string, std::vector<const face::OpenPayment*>> open_by_gateway;
  for (const auto& payment : payments)
    // A network label is read in any letter case; a stake submission names none: its gateway's
    // view, read for this network, decides.
    if (face::can_be_rechecked(payment) &&
        (base::ascii_lower(payment.record.network) == base::ascii_lower(network) ||
         (payment.journal == face::PaymentJournal::RelayStake && payment.record.network.empty())))
      open_by_gateway[payment.record.gateway].push_back(&payment);

  for (const auto& [gateway, open] : open_by_gateway) {
    auto view = wallet.gateway_view(gateway, seed, network, transport);
    if (!view) {
      base::diag("wallet", "open payments not rechecked at " + gateway + ": " + view.error());
      continue;
    }
    const uint64_t now = base::unix_seconds();
    for (const auto* payment : open) {
      auto next = face::rechecked_state(payment->record, *view, now);
      if (!next) continue;
      auto backend = state.lock();
      if (!backend->is_open_profile(profile_dir)) return base::fail(std::string("locked"));
      TRY(wallet.settle_rechecked(*backend->db, *payment, *next));
    }
  }
  auto backend = state.lock();
  if (!backend->is_open_profile(profile_dir)) return base::fail(std::string("locked"));
  return wallet.coins_held(*backend->db);
}

}  // namespace app_lib
