// What the TavID lookups and the handle card search read from the profile before they ask a
// gateway. Internal to the registration commands; takes the AppState lock briefly.
#pragma once

#include <string>
#include <vector>

#include "app_lib/app_state.h"
#include "base/result.h"

namespace app_lib {

struct TavidLookupConfig {
  std::vector<std::string> targets;
  RelayTarget relay;
  std::string network;
};

// Read under one lock; "locked" without an open profile, and the refusal for a profile
// without a gateway.
base::Result<TavidLookupConfig, std::string> tavid_lookup_config(AppState& state);

}  // namespace app_lib
