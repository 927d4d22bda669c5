// The start of the desktop program: the shell with its configuration, the set-up sequence and
// the event loop. Main thread; never returns.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_lib/app_handle.h"
#include "app_lib/shell/automation_channel.h"
#include "app_lib/shell/shell.h"

namespace app_lib {

// The options with which the program builds its shell for `app` on `state_root`: the set-up
// sequence, then the command handler behind the gate. `commands`, when given, stands in for
// the program's own handler (a scripted core in tests).
ShellOptions program_shell_options(ShellConfig config, AppHandle app,
                                   const std::filesystem::path& state_root,
                                   std::unique_ptr<FileDialogs> dialogs,
                                   PageCallHandler commands = {});

// The one start-up line of a release build given developer switches (`refused`, the
// variables' names), none when it was given none: a package people keep their messages in takes
// no switch meant for a developer's machine, and says so in one place.
std::optional<std::string> developer_switches_refused(const std::vector<std::string>& refused);

// `args` are the arguments after the program path; the automation channel opens when
// `automation` says so. The process ends inside: with status 0 when the window closes, 101
// when the configuration or the shell cannot be built.
[[noreturn]] void run(const std::vector<std::string>& args, AutomationChoice automation);

}  // namespace app_lib
