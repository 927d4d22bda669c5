// How the program ends its session once its window has closed. Main thread, after the event
// loop, before the exit.
#pragma once

#include <chrono>

#include "app_lib/app_handle.h"
#include "app_lib/shell/calls_in_flight.h"

namespace app_lib {

// The commands the page dispatched before the window closed finish first, for at most
// `calls_limit`: what the person did last (a chat opened is marked read, a text journalled) is
// kept. Then the session locks, so that its worker ends, whatever a command stuck on the network
// would still do finds it locked, and the background tasks (chain walks, a rotation retry, the
// onion proxy's start, ...) are stopped and given `tasks_limit` to give way before the exit takes
// down the libraries they still use.
void end_session(const AppHandle& app, const CallsInFlight& calls,
                 std::chrono::milliseconds calls_limit, std::chrono::milliseconds tasks_limit);

}  // namespace app_lib
