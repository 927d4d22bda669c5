// One-line tagged diagnostics on standard error: "[tag] message". Any thread; each line is
// written with a single call so that lines from different threads do not interleave.
#pragma once

#include <string_view>

namespace base {

void diag(std::string_view tag, std::string_view message);

}  // namespace base
