#include "app_lib/fetch_cycle.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "messenger_app/face/texts.h"

namespace app_lib {

std::chrono::milliseconds next_fetch_delay(messenger_app::face::Texts& texts) {
  // A fixed pace for tests that walk a conversation through real windows; it gives up the
  // jitter that hides when a person reads their mail, so only a test should set it.
  if (const char* fixed = std::getenv("TAVRIN_FETCH_INTERVAL_MS")) {
    uint64_t value = 0;
    auto [end, error] = std::from_chars(fixed, fixed + std::strlen(fixed), value);
    if (error == std::errc() && *end == '\0' && value > 0) return std::chrono::milliseconds(value);
  }
  return texts.fetch_wait();
}

}  // namespace app_lib
