// tavrin-messenger-desktop: prints its version or help when asked, otherwise installs its chain
// (a developer build may take the developer network's, and its settings, from the environment) and
// opens the window. A release build (compiled as one, as the packages are, or given release
// data) takes no developer switch: it names every one it was given in one line.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app_lib/shell/automation_channel.h"
#include "app_lib/shell/command_line.h"
#include "app_lib/shell/run.h"
#include "messenger_app/face/chain_start.h"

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
  const messenger_app::face::ChainStart chain =
      messenger_app::face::start_desktop_chain(TAVRIN_RELEASE_BUILD);
  const app_lib::AutomationChoice automation = app_lib::choose_automation(chain.release);
  std::vector<std::string> refused = chain.refused;
  if (automation.refused) refused.emplace(refused.begin(), app_lib::kAutomationVariable);
  if (chain.line) std::fprintf(stderr, "%s\n", chain.line->c_str());
  if (auto line = app_lib::developer_switches_refused(refused))
    std::fprintf(stderr, "%s\n", line->c_str());
  app_lib::run(args, automation);
}
