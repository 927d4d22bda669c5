// The program's session services: the network bootstrap (shipped defaults, operator anchors,
// the unlock hook), the profile transport, the own mailbox with its publication, the device-list
// publication, the onion proxy's background start, the relay pins and swarms of the profile's
// relay sources, the stored relay and ICE settings, the relay address rules and the messaging
// worker are the real ones; the subsystems that this build does not have yet (registration
// confirmations, identity rotation) do nothing, start nothing and report defaults.
#pragma once

#include <memory>

#include "app_lib/session_services.h"

namespace app_lib {

std::shared_ptr<SessionServices> unbuilt_session_services();

}  // namespace app_lib
