// A bounded window of blocking tasks over a list of items: at most `window` threads (kept
// between calls, kept_threads.h) run task(i, stop) for i = 0, 1, 2 …, a thread taking the next item
// as soon as its task ends, and the caller's thread takes every answer as it finishes, in finishing
// order. Only the caller sees the answers, so it alone records them. When the caller declines to go
// on, or `outer` is stopped, no further task starts and the running ones are stopped and joined
// before the call returns; their answers are dropped. `task` must be safe to call concurrently.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "messenger_app/runtime/kept_threads.h"

namespace messenger_app::runtime {

// take(i, answer) returns false to stop the rest. The result is whether every answer was
// taken (false after a stop by `take` or by `outer`).
template <class R, class Task, class Take>
bool run_windowed(size_t count, size_t window, const Task& task, const Take& take,
                  std::stop_token outer = {}) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    size_t next = 0;                         // guarded by mutex
    std::deque<std::pair<size_t, R>> ready;  // guarded by mutex
  } shared;
  std::stop_source stop;
  std::stop_callback forward(outer, [&] {
    stop.request_stop();
    std::lock_guard lock(shared.mutex);
    shared.changed.notify_all();
  });
  bool complete = true;
  run_on_kept_threads(
      std::min(count, window),
      [&] {
        for (;;) {
          size_t index;
          {
            std::lock_guard lock(shared.mutex);
            if (stop.stop_requested() || shared.next == count) return;
            index = shared.next++;
          }
          R answer = task(index, stop.get_token());
          std::lock_guard lock(shared.mutex);
          shared.ready.emplace_back(index, std::move(answer));
          shared.changed.notify_all();
        }
      },
      [&] {
        for (size_t taken = 0; taken < count && complete;) {
          std::optional<std::pair<size_t, R>> answer;
          {
            std::unique_lock lock(shared.mutex);
            shared.changed.wait(lock,
                                [&] { return !shared.ready.empty() || stop.stop_requested(); });
            if (stop.stop_requested()) {
              complete = false;
              break;
            }
            answer.emplace(std::move(shared.ready.front()));
            shared.ready.pop_front();
          }
          ++taken;
          complete = take(answer->first, std::move(answer->second));
        }
        // The runs end here: stopped requests abort their transfers.
        stop.request_stop();
      });
  return complete;
}

}  // namespace messenger_app::runtime
