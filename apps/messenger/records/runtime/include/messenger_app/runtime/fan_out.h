// Asking several relays at once under one deadline: a small bounded pool of its own threads
// runs one task per item, each with a std::stop_token, and the caller gets the answers that
// came in before the deadline (or before its own stop). At the deadline every task still
// running is stopped and joined before the call returns; its answer is dropped even if it
// arrives a moment later. A blocking call on the caller's thread; the tasks may run on any
// thread of the pool, so `ask` must be safe to call concurrently.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

namespace messenger_app::runtime {

// Enough for a whole swarm; a longer list waits for a free thread within the same deadline.
inline constexpr size_t kFanOutThreads = 5;

// Slot i holds the answer of ask(i, stop) when it gave one in time, else nothing.
template <class R, class Ask>
std::vector<std::optional<R>> ask_all_within(size_t count, std::chrono::milliseconds within,
                                             const Ask& ask, std::stop_token outer = {}) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    size_t next = 0;      // guarded by mutex
    size_t finished = 0;  // guarded by mutex
    bool closed = false;  // guarded by mutex; no answer is taken once set or stopped
    std::vector<std::optional<R>> slots;
  } shared;
  shared.slots.resize(count);
  std::stop_source stop;
  const auto deadline = std::chrono::steady_clock::now() + within;
  std::stop_callback forward(outer, [&] {
    stop.request_stop();
    std::lock_guard lock(shared.mutex);
    shared.changed.notify_all();
  });
  {
    std::vector<std::jthread> pool;
    for (size_t t = 0; t < std::min(count, kFanOutThreads); ++t) {
      pool.emplace_back([&] {
        for (;;) {
          size_t index;
          {
            std::lock_guard lock(shared.mutex);
            if (shared.closed || shared.next == count) return;
            index = shared.next++;
          }
          std::optional<R> answer = ask(index, stop.get_token());
          std::lock_guard lock(shared.mutex);
          if (!shared.closed && !stop.stop_requested()) shared.slots[index] = std::move(answer);
          ++shared.finished;
          shared.changed.notify_all();
        }
      });
    }
    {
      std::unique_lock lock(shared.mutex);
      shared.changed.wait_until(lock, deadline,
                                [&] { return shared.finished == count || stop.stop_requested(); });
      shared.closed = true;
    }
    stop.request_stop();
  }  // the pool joins here: stopped requests abort their transfers
  return std::move(shared.slots);
}

}  // namespace messenger_app::runtime
