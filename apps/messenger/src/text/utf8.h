// UTF-8 validity of stored texts. Pure function; any thread.
#pragma once

#include <string_view>

namespace messenger_app::text {

// True for well-formed UTF-8 (no overlong forms, surrogates or code points above U+10FFFF).
bool valid_utf8(std::string_view text);

}  // namespace messenger_app::text
