// The relay server's start-up sequence, from the command line to serving: configuration from
// a file or the environment, the store, the membership decision, the sweeper, the two
// listeners and the servers. Called once by the program's main on its main thread.
#pragma once

#include <span>

namespace messenger_relay_server {

// Serves until the process is killed. A refusal prints one line on standard error and ends the
// process with status 2; an internal fault ends it with status 101 and a report naming the step.
[[noreturn]] void run_relay_server(std::span<char*> args);

}  // namespace messenger_relay_server
