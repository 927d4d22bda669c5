#include "app_lib/build_info.h"

#ifndef TAVRIN_BUILD_ID
#define TAVRIN_BUILD_ID "000000000000"
#endif

namespace app_lib {
namespace {

// Kept as the program's version file holds it, line feed included.
constexpr std::string_view kVersionFile = "0.1.0-dev-alpha.4\n";

constexpr std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  while (!text.empty() && (text.front() == '\n' || text.front() == ' ')) text.remove_prefix(1);
  return text;
}

static_assert(std::string_view(TAVRIN_BUILD_ID).size() == 12, "the build id has 12 digits");

}  // namespace

// The desktop program brings the id of the commit it was built from, written at build time;
// a binary without it, as a test is, reads the commit the build was configured at.
extern "C" {
__attribute__((weak)) extern const char tavrin_build_id[13] = TAVRIN_BUILD_ID;
}

std::string_view version_text() { return trimmed(kVersionFile); }
std::string_view build_id() { return std::string_view(tavrin_build_id, 12); }

}  // namespace app_lib
