// What this build of the desktop program says about itself: the version texts and the build
// identifier (12 lower-case hexadecimal digits, a build setting). Constants; any thread.
#pragma once

#include <string_view>

namespace app_lib {

inline constexpr std::string_view kReleaseVersion = "0.3.0";
inline constexpr std::string_view kPlatform = "linux";

// "0.1.0-dev-alpha.4", the program's version text without its line feed.
std::string_view version_text();
std::string_view build_id();

}  // namespace app_lib
