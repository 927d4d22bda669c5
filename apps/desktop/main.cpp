// tavrin-messenger-desktop: prints its version or help when asked, otherwise opens the window.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "app_lib/shell/command_line.h"
#include "app_lib/shell/run.h"
#include "messenger_gateway_client/release_profiles.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (auto text = app_lib::informational_text(args)) {
    std::fputs(text->c_str(), stdout);
    std::fputc('\n', stdout);
    return 0;
  }
  if (auto profiles = messenger_gateway_client::desktop_release_profiles())
    messenger_gateway_client::install_chain_profiles(std::move(*profiles));
  app_lib::run(args);
}
