// tavrin-messenger-desktop: prints its version or help when asked, otherwise installs its chain
// (a developer build may take the developer network's, and its settings, from the environment) and
// opens the window. A release build (compiled as one, as the packages are, or given release
// data) takes no developer switch: it names every one it was given in one line.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app_lib/shell/automation_channel.h"
#include "app_lib/shell/command_line.h"
#include "app_lib/shell/run.h"
#include "messenger_gateway_client/devnet_profile.h"
#include "messenger_gateway_client/release_profiles.h"

#ifndef TAVRIN_RELEASE_BUILD
#define TAVRIN_RELEASE_BUILD 0
#endif

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (auto text = app_lib::informational_text(args)) {
    std::fputs(text->c_str(), stdout);
    std::fputc('\n', stdout);
    return 0;
  }
  auto profiles = messenger_gateway_client::desktop_release_profiles();
  const bool release = TAVRIN_RELEASE_BUILD || profiles.has_value();
  auto chain = messenger_gateway_client::choose_chain(release, std::move(profiles),
                                                      messenger_gateway_client::process_variable);
  const app_lib::AutomationChoice automation = app_lib::choose_automation(release);
  std::vector<std::string> refused = chain.refused;
  if (automation.refused) refused.emplace(refused.begin(), app_lib::kAutomationVariable);
  if (chain.line) std::fprintf(stderr, "%s\n", chain.line->c_str());
  if (auto line = app_lib::developer_switches_refused(refused))
    std::fprintf(stderr, "%s\n", line->c_str());
  messenger_gateway_client::install_chain(std::move(chain));
  app_lib::run(args, automation);
}
