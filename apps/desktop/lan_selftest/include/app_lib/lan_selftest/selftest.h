// The program's windowless self-test: "--lan-selftest <cmd> <profile_dir> <password> [args...]"
// opens one profile, runs one network or profile operation against the live network, prints
// its outcome as lines (results on standard output, failures on standard error) and answers the
// exit status a test script checks: 0 ran, 1 failed, 2 bad arguments, 3 nothing due. Runs on the
// calling thread, one operation after another; it owns the profile database for the whole run
// and holds the instance lock of the profile's state root for it (app_lib/instance_lock.h):
// while a program holds that state root, the run is refused (status 1) before the profile is
// opened, and no program starts on it until the run ends. An onion-only account reaches the
// relays only through the onion proxy, which the run starts for a subcommand that goes out
// along the profile's relay route and stops when it ends; when it cannot start, the run fails
// with kOnionOnlyWithoutProxy and the reason, having sent nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace messenger_app::face {
class Session;
}

namespace app_lib::lan {

inline constexpr std::string_view kOnionOnlyWithoutProxy =
    "an onion-only account reaches the relays only through the onion proxy, which did not start: ";

// `args` are the process arguments after the first "--lan-selftest"; the run reaches the core
// through `session`.
int selftest(messenger_app::face::Session& session, std::vector<std::string> args);

}  // namespace app_lib::lan
