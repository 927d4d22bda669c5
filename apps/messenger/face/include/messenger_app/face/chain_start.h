// The chain the desktop program works on, chosen once at its start before the session is made:
// this build's release profiles, or, in a developer build, the developer network that the
// environment names (TAVRIN_DEVNET_GENESIS and the settings beside it), installed for the whole
// process. What the program says about the choice comes back to it. Implemented by the core
// (messenger_app_core); called once, on the program's main thread, before any other thread runs.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace messenger_app::face {

struct ChainStart {
  // Compiled as a release or given release data: a build that takes no developer switch.
  bool release = false;
  // A developer build's line about the developer network it took, for standard error.
  std::optional<std::string> line;
  // The developer network's variables a release build was given and refuses, in their order.
  std::vector<std::string> refused;
};

// Chooses the chain (`release_build`: compiled as a release) and installs it; a second call stops
// the program.
ChainStart start_desktop_chain(bool release_build);

}  // namespace messenger_app::face
