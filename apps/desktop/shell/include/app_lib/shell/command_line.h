// The program's two informational options, -V/--version and -h/--help, and their texts.
// Pure functions; any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace app_lib {

// "tavrin-messenger-desktop 0.3.0 +<build id>", without a line feed.
std::string version_line();

// The version line, then the usage block; no line feed after the last line.
std::string help_text();

// The text that the first "-V"/"--version" or "-h"/"--help" among `args` (the arguments after
// the program path) asks for; nothing when none is there. Other arguments are passed over.
std::optional<std::string> informational_text(std::span<const std::string> args);

}  // namespace app_lib
