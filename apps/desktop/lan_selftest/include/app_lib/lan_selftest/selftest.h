// The program's windowless self-test: "--lan-selftest <cmd> <profile_dir> <password> [args...]"
// opens one profile, runs one network or profile operation against the live network, prints
// its outcome as lines (results on standard output, failures on standard error) and answers the
// exit status a test script checks: 0 ran, 1 failed, 2 bad arguments, 3 nothing due. Runs on the
// calling thread, one operation after another; it owns the profile database for the whole run
// and takes none of the window's locks.
#pragma once

#include <string>
#include <vector>

namespace app_lib::lan {

// `args` are the process arguments after the first "--lan-selftest".
int selftest(std::vector<std::string> args);

}  // namespace app_lib::lan
