// The command dispatcher: the shell's one handler of page calls. It finds the command by name,
// runs its binder on the calling thread (synchronous and inline commands) or as a task of the
// application's runtime (asynchronous ones) and answers the call exactly once. It keeps no
// state and refuses nothing on its own account; a name outside the command set is left to the
// shell ("Command {} not found"). Install it once; calls arrive on the main thread.
#pragma once

#include <string_view>

#include "app_lib/app_handle.h"
#include "app_lib/commands/command_table.h"
#include "app_lib/shell/page_call.h"

namespace app_lib::commands {

using CommandLookup = const CommandRow* (*)(std::string_view name);

// The dispatcher over the command set; tests may look names up in a table of their own.
PageCallHandler command_dispatcher(AppHandle app, CommandLookup lookup = &find_command);

// The runtime the program gives its commands: asynchronous commands wait on the blocking pool
// and on the network (some up to 90 s), so both pools are wide enough that such waits do not
// hold up the interface's other calls, and bounded.
RuntimeOptions runtime_options();

}  // namespace app_lib::commands
