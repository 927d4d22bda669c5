// What the TavID lookups and the handle card search read from the profile before they ask a
// gateway. Internal to the registration commands; takes the AppState lock briefly.
#pragma once

#include <string>
#include <vector>

#include "app_lib/app_state.h"
#include "base/result.h"
#include "messenger_app/face/registration.h"

namespace app_lib {

struct TavidLookupConfig {
  std::vector<std::string> targets;
  RelayTarget relay;
  std::string network;
  messenger_app::face::Registration* registration = nullptr;  // the session's, which looks up
};

// Read under one lock; "locked" without an open profile, and the refusal for a profile
// without a gateway.
base::Result<TavidLookupConfig, std::string> tavid_lookup_config(AppState& state);

// Where another account's registration document is looked for: the swarm of its blob id in the
// profile's verified relay list, then `relay` (the profile's own) when the swarm lacks it. Each
// look takes the lock briefly, never across the fetch.
messenger_app::face::DocumentRelays document_relays(AppState& state, const RelayTarget& relay);

}  // namespace app_lib
