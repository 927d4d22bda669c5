// The services of the subsystems that this build of the program does not have yet (messaging
// worker, device pairing, network bootstrap, relay routing, network settings). Until they
// exist the session starts locked and stays so: no command opens a profile, so nothing calls
// these. Where one is called anyway it does nothing, starts nothing and reports defaults.
#pragma once

#include <memory>

#include "app_lib/session_services.h"

namespace app_lib {

std::shared_ptr<SessionServices> unbuilt_session_services();

}  // namespace app_lib
