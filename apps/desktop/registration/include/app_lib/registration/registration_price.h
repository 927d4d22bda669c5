// The offline price list of the registration kinds, shown before any gateway has answered, as the
// session's registration gives it. The thread of the command.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/codec.h"

namespace app_lib {

class AppState;

struct RegistrationPrice {
  static constexpr std::string_view kJsonName = "RegistrationPrice";

  uint64_t open = 0;
  uint64_t private_light = 0;
  uint64_t private_max = 0;
  std::string currency;

  template <class V>
  void fields(V& v) {
    v("open", open);
    v("private_light", private_light);
    v("private_max", private_max);
    v("currency", currency);
  }
  bool operator==(const RegistrationPrice&) const = default;
};

// The placeholder schedule's prices at height 0 in coins, each within its tier's cap, in "TAV".
RegistrationPrice registration_price(AppState& state);

}  // namespace app_lib
