// The start of the desktop program: the shell with its configuration, the set-up sequence and
// the event loop. Main thread; never returns.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app_lib/app_handle.h"
#include "app_lib/shell/shell.h"

namespace app_lib {

// The options with which the program builds its shell for `app` on `state_root`: the set-up
// sequence, then the command handler behind the gate. `commands`, when given, stands in for
// the program's own handler (a scripted core in tests).
ShellOptions program_shell_options(ShellConfig config, AppHandle app,
                                   const std::filesystem::path& state_root,
                                   std::unique_ptr<FileDialogs> dialogs,
                                   PageCallHandler commands = {});

// `args` are the arguments after the program path. The process ends inside: with status 0
// when the window closes, 101 when the configuration or the shell cannot be built.
[[noreturn]] void run(const std::vector<std::string>& args);

}  // namespace app_lib
