// The refusal a conversation command hands the interface: its text, shown as it stands. Free
// function; any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace app_lib {

inline base::Failure<std::string> refusal(std::string_view text) {
  return base::fail(std::string(text));
}

}  // namespace app_lib
