// The program's session services: the network bootstrap (shipped defaults, operator anchors,
// the unlock hook), the profile transport, the own mailbox with its publication, the device-list
// publication, the onion proxy's background start, the relay pins and swarms of the profile's
// relay sources, the stored relay and ICE settings, the relay address rules, the legacy account
// backup key's lift, the registration confirmations and identity rotations left pending, and
// the messaging worker.
#pragma once

#include <memory>

#include "app_lib/session_services.h"

namespace app_lib {

std::shared_ptr<SessionServices> program_session_services();

}  // namespace app_lib
