/*
 * Reads a payment link against the profile's network; the AppState lock covers only fetching the
 * wallet and the network, and the parsing runs after its release.
 */
#include "app_lib/registration/payment_link.h"

#include "app_lib/app_state.h"
#include "app_lib/page_refusal.h"

namespace app_lib {

base::Result<messenger_app::face::PaymentLinkRead, std::string> parse_payment_link(
    AppState& state, std::string_view text) {
  messenger_app::face::Wallet* wallet = nullptr;
  std::string network;
  {
    auto backend = state.lock();
    wallet = &backend->face().wallet();
    network = profile_network(*backend);
  }
  return worded(wallet->read_payment_link(text, network));
}

}  // namespace app_lib
