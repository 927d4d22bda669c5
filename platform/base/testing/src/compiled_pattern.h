// The regular expression of a pattern, compiled by the one unit that instantiates std::regex's
// compiler: that instantiation alone costs a unit most of its compilation, so the matching
// functions of text_patterns.cpp stay apart from it. Stateless; any thread.
#pragma once

#include <regex>
#include <string_view>

namespace base::testing {

// `pattern` in ECMAScript syntax; throws std::regex_error for a pattern that does not read.
std::regex compiled_pattern(std::string_view pattern);

}  // namespace base::testing
