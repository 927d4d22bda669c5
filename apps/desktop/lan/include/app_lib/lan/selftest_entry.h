// The diversion of the program's start into the LAN self-test: "--lan-selftest" anywhere on the
// command line hands the arguments after its first occurrence to the self-test harness, and the
// process ends with the harness's status without opening a window. The harness is passed in by
// the program's start. Main thread, before anything else has started.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <span>
#include <string>
#include <vector>

namespace app_lib::lan {

inline constexpr std::string_view kSelftestFlag = "--lan-selftest";

// Runs the self-test with the arguments that follow the flag; its result is the exit status.
using SelftestHarness = std::function<int(std::vector<std::string> args)>;

// The arguments after the first "--lan-selftest"; none when it is not there.
std::optional<std::vector<std::string>> selftest_arguments(std::span<const std::string> args);

// Returns when the command line does not ask for the self-test; otherwise ends the process with
// the status of `harness`.
void maybe_selftest(std::span<const std::string> args, const SelftestHarness& harness);

}  // namespace app_lib::lan
