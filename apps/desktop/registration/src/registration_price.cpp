/*
 * Copies the three offline tier prices of the session's registration into the app's own price
 * record, under the fixed label "TAV".
 */
#include "app_lib/registration/registration_price.h"

#include "app_lib/app_state.h"
#include "messenger_app/face/registration.h"

namespace app_lib {

RegistrationPrice registration_price(AppState& state) {
  const messenger_app::face::TierPrices prices = state.session().registration().offline_prices();
  return RegistrationPrice{prices.open, prices.findability, prices.ghost, "TAV"};
}

}  // namespace app_lib
