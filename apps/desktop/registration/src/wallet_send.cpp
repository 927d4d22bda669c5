/*
 * Sends a payment from the wallet. The password and the open database are checked under the state
 * lock, then the payment runs with that lock released, and the network lease covers both parts.
 */
#include "app_lib/registration/wallet_send.h"

#include <filesystem>

#include "app_lib/app_state.h"
#include "app_lib/network_operation.h"
#include "app_lib/page_refusal.h"
#include "app_lib/payment_password.h"
#include "app_lib/registration/open_payments.h"
#include "app_lib/unlock_steps.h"

namespace app_lib {

namespace face = messenger_app::face;

base::Result<WalletSendResult, std::string> wallet_send(
    AppState& state, std::string_view recipient, uint64_t amount_sat, uint64_t fee_sat,
    const std::optional<std::string>& password) {
  auto lease = TRY(begin_network_operation(state));
  std::string network;
  messenger_app::face::TransportConfig transport;
  std::filesystem::path profile_dir;
  face::Wallet* wallet = nullptr;
  {
    auto backend = state.lock();
    TRY(verify_payment_password(*backend, password));
    if (!backend->db) return base::fail(std::string("locked"));
    wallet = &backend->face().wallet();
    network = profile_network(*backend);
    transport = backend->request_transport();
    profile_dir = backend->profile_dir;
  }
  // Built from the state and the directory, it gives the wallet its way to the profile now that
  // the guard above is gone.
  OpenPaymentProfile profile(state, profile_dir);
  auto sent = wallet->pay(
      profile, {.recipient = std::string(recipient), .amount_sat = amount_sat, .fee_sat = fee_sat},
      network, transport);
  if (!sent) return refuse(sent.error());
  // Only the transaction id comes from the payment; the amount and fee are the requested ones
  // handed back.
  return WalletSendResult{.txid = std::move(*sent), .amount_sat = amount_sat, .fee_sat = fee_sat};
}

}  // namespace app_lib
