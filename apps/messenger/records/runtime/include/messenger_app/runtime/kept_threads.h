// Threads kept between the short fan-outs of the messaging side (a write to a swarm's relays,
// a window of copies): a fan-out runs its loops on threads left idle by an earlier one instead
// of starting threads of its own, so that a group send to a hundred members over swarms of five
// does not pay for starting and ending five hundred threads. One process-wide set, never torn
// down; at most kKeptIdleThreads wait idle, each for kIdleThreadLife at the most. Any thread,
// also one of the kept ones (a fan-out inside a fan-out).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace messenger_app::runtime {

inline constexpr size_t kKeptIdleThreads = 48;
inline constexpr std::chrono::seconds kIdleThreadLife{30};

// Runs `work` `count` times side by side, each on a thread of its own, meanwhile `meanwhile` on
// the caller's thread, and returns once `meanwhile` and every run have returned: what starting
// `count` threads, doing `meanwhile` and joining them does. `work` must be safe to call
// concurrently and must not throw.
void run_on_kept_threads(size_t count, const std::function<void()>& work,
                         const std::function<void()>& meanwhile);

}  // namespace messenger_app::runtime
