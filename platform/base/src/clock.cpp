/*
 * Reads the system clock, which can step backwards, as whole units since 1970.
 */
#include "base/clock.h"

#include <chrono>

namespace base {

namespace {
template <class Unit>
uint64_t since_epoch() {
  auto count =
      std::chrono::duration_cast<Unit>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A time before 1970 would otherwise wrap to a huge unsigned value.
  return count < 0 ? 0 : uint64_t(count);
}
}  // namespace

uint64_t unix_seconds() { return since_epoch<std::chrono::seconds>(); }
uint64_t unix_millis() { return since_epoch<std::chrono::milliseconds>(); }

}  // namespace base
