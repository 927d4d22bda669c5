// When a text that no relay took is tried again. An attempt refused for a reason that passes
// (no relay reachable, which a time-out is too; a relay throttling; a relay out of room) leaves
// the message waiting for the network; it goes again after a growing wait, first within
// seconds, each wait twice the one before up to a few minutes, jittered so that many clients
// do not come back at once, and never sooner than a relay's Retry-After. It waits for as long
// as an envelope could still be delivered: the relays' envelope lifetime from the moment the
// person sent it; after that, or for a reason that does not pass, it ends "Not sent". Pure
// functions and a plain value; any thread.
#pragma once

#include <chrono>
#include <cstdint>

#include "messenger_app/messaging/messaging_error.h"

namespace messenger_app::runtime {

struct SendRetrySchedule {
  std::chrono::milliseconds first{5'000};
  std::chrono::milliseconds longest{300'000};
};

// Whether a send that failed with `code` is tried again by itself.
bool passes(messaging::UiFailureCode code);

// The wait after `attempts` failed attempts (1 for the first): first × 2^(attempts−1), at most
// `longest`, times 80 % to 120 % from `random`; at least `retry_after_secs`.
std::chrono::milliseconds send_retry_delay(const SendRetrySchedule& schedule, uint32_t attempts,
                                           uint64_t random, uint32_t retry_after_secs);

}  // namespace messenger_app::runtime
