/*
 * Picks out the relay failures that count as passing and computes the capped, jittered wait before
 * the next send attempt.
 */
#include "messenger_app/worker/send_retry.h"

#include <algorithm>

namespace messenger_app::runtime {

bool passes(messaging::UiFailureCode code) {
  using Code = messaging::UiFailureCode;
  return code == Code::RelayUnreachable || code == Code::RelayThrottled ||
         code == Code::RelayOutOfCapacity;
}

std::chrono::milliseconds send_retry_delay(const SendRetrySchedule& schedule, uint32_t attempts,
                                           uint64_t random, uint32_t retry_after_secs) {
  const uint64_t longest = uint64_t(std::max<int64_t>(schedule.longest.count(), 1));
  uint64_t base = uint64_t(std::max<int64_t>(schedule.first.count(), 1));
  // Attempts 0 and 1 both keep the first delay; with first 1000 ms, attempts 3 gives 4000.
  for (uint32_t doubled = 1; doubled < attempts && base < longest; ++doubled) base *= 2;
  base = std::min(base, longest);
  const uint64_t low = base * 80 / 100;
  const uint64_t high = base * 120 / 100;
  const uint64_t jittered = low + random % (high - low + 1);
  const uint64_t asked = uint64_t(retry_after_secs) * 1000;
  // The cap bounds only the base: jitter may exceed it by 20%, and a longer retry_after_secs wins
  // outright.
  return std::chrono::milliseconds(std::max(jittered, asked));
}

}  // namespace messenger_app::runtime
