// The private automation channel: when the environment sets TAVRIN_AUTOMATION to "1" in a
// developer build, the program listens on the Unix socket "automation.sock" in its state root
// (mode 0600, in the 0700 state root) and runs each script it is sent in the page through
// Shell::evaluate, the same call the in-process window tests use; the journey tests drive
// windows of other processes over it. Without the setting nothing listens, and a release build
// refuses the setting in its one line about the developer switches it refuses: a socket that runs any script in the page of the program
// people keep their messages in is a developer's tool only. Main thread.
//
// Protocol, one exchange per line: the client sends a JSON string (the body of an async
// function run in the page); the program answers {"ok":true,"value":"<JSON of the value>"} or
// {"ok":false,"error":"<text>"}. Exchanges on one connection are answered in order.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace app_lib {

class Shell;

inline constexpr std::string_view kAutomationVariable = "TAVRIN_AUTOMATION";
inline constexpr std::string_view kAutomationSocket = "automation.sock";

// What start-up does about the channel.
struct AutomationChoice {
  bool open = false;
  bool refused = false;  // set in a release build, which names it in its start-up line
};
// From the environment, in a release build or a developer build.
AutomationChoice choose_automation(bool release_build);

// Listens on <state_root>/automation.sock for `shell` until the answered handle is dropped
// (the socket file is removed then). A file already at that path is replaced.
base::Result<std::shared_ptr<void>, std::string> open_automation_channel(
    Shell& shell, const std::filesystem::path& state_root);

}  // namespace app_lib
