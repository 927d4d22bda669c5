// Message texts with one "{}" placeholder, as the system's own messages are written. Free
// function; any thread.
#pragma once

#include <string>
#include <string_view>

namespace base {

// `text` with its first "{}" replaced by `value`; a text without one is returned as it is.
inline std::string with_value(std::string_view text, std::string_view value) {
  std::string out(text);
  if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, value);
  return out;
}

}  // namespace base
