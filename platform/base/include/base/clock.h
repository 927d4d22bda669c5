// Wall-clock time as Unix seconds and milliseconds; 0 for a clock set before 1970. Any thread.
#pragma once

#include <cstdint>

namespace base {

uint64_t unix_seconds();
uint64_t unix_millis();

}  // namespace base
