// UTF-8 validity and blankness of stored texts. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace base {

// True for well-formed UTF-8 (no overlong forms, surrogates or code points above U+10FFFF).
bool valid_utf8(std::string_view text);

// The text with every byte that starts no well-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

// True when `text` is well-formed UTF-8 of nothing but Unicode white space (or empty).
bool blank(std::string_view text);

}  // namespace base
