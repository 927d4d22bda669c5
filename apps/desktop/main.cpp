// tavrin-messenger-desktop: prints its version or help when asked, otherwise installs its chain
// (a developer build may take the developer network's, and its settings, from the environment) and
// opens the window.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app_lib/shell/command_line.h"
#include "app_lib/shell/run.h"
#include "messenger_gateway_client/devnet_profile.h"
#include "messenger_gateway_client/release_profiles.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (auto text = app_lib::informational_text(args)) {
    std::fputs(text->c_str(), stdout);
    std::fputc('\n', stdout);
    return 0;
  }
  auto chain =
      messenger_gateway_client::choose_chain(messenger_gateway_client::desktop_release_profiles(),
                                             messenger_gateway_client::process_variable);
  if (chain.line) std::fprintf(stderr, "%s\n", chain.line->c_str());
  messenger_gateway_client::install_chain(std::move(chain));
  app_lib::run(args);
}
