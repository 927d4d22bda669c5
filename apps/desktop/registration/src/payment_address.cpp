/*
 * Answers the profile's receive address with its network and a QR code, all under one AppState
 * lock so that they belong to the same profile.
 */
#include "app_lib/registration/payment_address.h"

#include "app_lib/app_state.h"
#include "app_lib/page_refusal.h"
#include "app_lib/unlock_steps.h"
#include "qr/qr_svg.h"

namespace app_lib {

base::Result<PaymentAddressView, std::string> payment_address(AppState& state) {
  auto backend = state.lock();
  if (!backend->db) return base::fail(std::string("locked"));
  PaymentAddressView view;
  view.network = profile_network(*backend);
  // The network is set first because the address is asked for on it.
  view.address =
      TRY(worded(backend->face().wallet().payment_receive_address(*backend->db, view.network)));
  view.qr_svg = TRY(qr::svg_of(view.address, kAddressQrMinWidth));
  return view;
}

}  // namespace app_lib
