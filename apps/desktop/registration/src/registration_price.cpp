#include "app_lib/registration/registration_price.h"

#include <algorithm>

#include "messenger_registration/price.h"
#include "messenger_registration/registration.h"

namespace app_lib {

RegistrationPrice registration_price() {
  namespace price = messenger_registration::price;
  auto schedule = price::PriceSchedule::placeholder("tavrin");
  auto at_zero = [&](size_t tier) {
    uint64_t cap = price::kTierCapAtoms[tier] / messenger_registration::kAtomsPerCoin;
    return std::min(schedule.price_at(tier, 0).value_or(cap), cap);
  };
  return RegistrationPrice{at_zero(0), at_zero(1), at_zero(2), "TAV"};
}

}  // namespace app_lib
