// The program's own start-up and unlock steps: the network bootstrap (shipped defaults, operator
// anchors, the unlock hook), the workers' refreshes, the own mailbox with its publication, the
// device-list publication, the swarm's convergence across the open identities, the onion proxy's
// background start, and the registration confirmations and identity rotations left pending. The
// steps reach the core through the session given, which outlives them.
#pragma once

#include <memory>

#include "app_lib/unlock_steps.h"

namespace messenger_app::face {
class Session;
}

namespace app_lib {

std::shared_ptr<UnlockSteps> program_unlock_steps(messenger_app::face::Session& session);

}  // namespace app_lib
