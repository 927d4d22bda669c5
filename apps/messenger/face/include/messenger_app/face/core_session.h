// The core's own session: every family over the real core. It keeps no state of its own, so the one
// instance serves the whole program; any thread, one call at a time per store.
#pragma once

#include "messenger_app/face/session.h"

namespace messenger_app::face {

Session& core_session();

}  // namespace messenger_app::face
