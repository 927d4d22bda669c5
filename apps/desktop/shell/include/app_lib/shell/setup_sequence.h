// The shell's set-up sequence: it finds the state root, prepares the active profile's
// directory, hands the session its state and prepares the window's web view for media. Runs
// once on the main thread, after the window exists and before the event loop.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace app_lib {

class Shell;

// TAVRIN_MSG_DIR when set and valid UTF-8; else HOME joined with
// ".local/share/tavrin-messenger"; else "./tavrin-messenger-data".
std::filesystem::path shell_state_root();

// Where the session of the running program lives.
struct SessionPlaces {
  std::filesystem::path state_root;
  std::filesystem::path profile_dir;  // the active profile's directory
};

// Runs the sequence on `shell` and answers the places it settled.
base::Result<SessionPlaces, std::string> run_setup_sequence(Shell& shell,
                                                            const std::filesystem::path& state_root);

}  // namespace app_lib
