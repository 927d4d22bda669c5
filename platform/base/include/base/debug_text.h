// The debug form of a text, as diagnostics print a text field: in double quotes, with quotes,
// backslashes and control characters escaped (\", \\, \n, \r, \t, \0, else \u{hex}). Pure
// function; any thread.
#pragma once

#include <string>
#include <string_view>

namespace base {

std::string debug_quoted(std::string_view text);

}  // namespace base
