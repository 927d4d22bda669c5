/*
 * Answers the options that only print text: the version line, and the help that begins with that
 * same line.
 */
#include "app_lib/shell/command_line.h"

#include "app_lib/build_info.h"
#include "app_lib/shell/shell_config.h"

namespace app_lib {

std::string version_line() {
  return std::string(kPackageName) + " " + std::string(kReleaseVersion) + " +" +
         std::string(build_id());
}

std::string help_text() {
  return version_line() +
         "\n"
         "\n"
         "Usage: tavrin-messenger-desktop [OPTIONS]\n"
         "\n"
         "Options:\n"
         "  -V, --version        напечатать версию и метку сборки, затем выйти\n"
         "  -h, --help           напечатать эту справку, затем выйти\n"
         "      --lan-selftest ...   headless-самопроверка LAN-модуля (см. src/lan)\n"
         "\n"
         "Без опций открывается окно мессенджера; для этого нужна графическая сессия.";
}

// The first match in argument order wins: "-h -V" gives the help. Other arguments,
// "--lan-selftest" among them, are passed over; nullopt means that there is nothing to print.
std::optional<std::string> informational_text(std::span<const std::string> args) {
  for (const auto& arg : args) {
    if (arg == "-V" || arg == "--version") return version_line();
    if (arg == "-h" || arg == "--help") return help_text();
  }
  return std::nullopt;
}

}  // namespace app_lib
