// The page's two commands on the identity's ICE settings (app_lib/network_settings/ice_config.h):
// read and write them, holding the AppState lock for their whole run.
#pragma once

#include <string>

#include "app_lib/network_settings/ice_config.h"
#include "base/result.h"

namespace app_lib {

class AppState;

// The stored settings, or the default while the profile is locked; never fails.
IceConfig get_ice_config(AppState& state);

// Stores `config` without the STUN entries and TURN servers whose address is blank (the others
// unchanged, in their order). "locked", or the store's error text.
base::Result<void, std::string> set_ice_config(AppState& state, IceConfig config);

}  // namespace app_lib
