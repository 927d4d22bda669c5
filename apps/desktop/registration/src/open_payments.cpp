#include "app_lib/registration/open_payments.h"

#include "app_lib/app_state.h"
#include "app_lib/page_refusal.h"
#include "messenger_onchain_pay/client/history_check.h"

namespace app_lib {

namespace face = messenger_app::face;

bool OpenPaymentProfile::with_profile(const std::function<void(face::Profile&)>& step) {
  auto backend = state_.lock();
  if (!backend->is_open_profile(profile_dir_)) return false;
  step(*backend->db);
  return true;
}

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
  face::Wallet& wallet = state.lock()->face().wallet();
  OpenPaymentProfile profile(state, profile_dir);
  auto held = wallet.recheck_open_payments(profile, seed, network, transport);
  if (!held) return refuse(held.error());
  return std::move(held).value();
}

}  // namespace app_lib
