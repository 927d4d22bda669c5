// tavrin-messenger-desktop: prints its version or help when asked, otherwise opens the window.
#include <cstdio>
#include <string>
#include <vector>

#include "app_lib/shell/command_line.h"
#include "app_lib/shell/run.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (auto text = app_lib::informational_text(args)) {
    std::fputs(text->c_str(), stdout);
    std::fputc('\n', stdout);
    return 0;
  }
  app_lib::run(args);
}
