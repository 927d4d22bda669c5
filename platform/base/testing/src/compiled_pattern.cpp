/*
 * Builds a std::regex with the default ECMAScript grammar, case-sensitive.
 */
#include "compiled_pattern.h"

namespace base::testing {

std::regex compiled_pattern(std::string_view pattern) {
  return std::regex(pattern.begin(), pattern.end());
}

}  // namespace base::testing
