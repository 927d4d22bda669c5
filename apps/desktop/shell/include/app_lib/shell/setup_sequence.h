// The shell's set-up sequence: it prepares the state root and the active profile's directory
// (wiping what an earlier run left staged for sending),
// restores the window's saved geometry and keeps saving it, registers the session's shared
// state (locked) with the application handle, grabs the panic-lock shortcut, prepares the web
// view for media and puts the tray icon up. Runs once on the main thread, after the window
// exists and before the event loop.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "app_lib/app_handle.h"
#include "base/result.h"

namespace messenger_app::face {
class OutgoingStaging;
class Session;
}

namespace app_lib {

class UnlockSteps;
class Shell;

// Wipes what the staging directories of the state root's profiles (the default one in the
// state root, every other under "profiles") hold: voice notes recorded and picked files copied
// but never sent. The sequence runs it first; the program again when it ends.
void sweep_outgoing_staging(messenger_app::face::OutgoingStaging& staging,
                            const std::filesystem::path& state_root);

// Runs the sequence for `shell` on `state_root`. The AppState it registers asks the core through
// `session` and calls `services`, which it registers as well so that they live as long as the
// state.
base::Result<void, std::string> run_setup_sequence(Shell& shell, const AppHandle& app,
                                                   const std::filesystem::path& state_root,
                                                   messenger_app::face::Session& session,
                                                   std::shared_ptr<UnlockSteps> services);

}  // namespace app_lib
