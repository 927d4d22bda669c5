// The instant at which the entry gate's clock starts in the tests that move it: an hour count far
// from the clock's zero, so that pacing windows before it stay on the clock.
#pragma once

#include <chrono>

#include "app_lib/swarm_setup/rootless_entry_gate.h"

namespace app_lib::testing {

inline const MonotonicInstant kT0 = MonotonicInstant{} + std::chrono::hours(1000);

}  // namespace app_lib::testing
