// Asking several relays at once under one deadline: a small bounded pool of threads (kept
// between calls, kept_threads.h) runs one task per item, each with a std::stop_token, and the
// caller gets the answers that came in before the deadline (or before its own stop). At the
// deadline every task still running is stopped and joined before the call returns; its answer is
// dropped even if it arrives a moment later. The hedged form has no deadline of its own: it waits
// for every task until enough of them answered, then gives the rest a grace (the hedge, or twice as
// long as those answers took when that is longer: a slow network slows every relay alike), so that
// one relay that never answers costs the grace and not its time-out. A blocking call on the
// caller's thread; the tasks may run on any thread of the pool, so `ask` must be safe to call
// concurrently.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "messenger_app/runtime/kept_threads.h"

namespace messenger_app::fan_out {

// Enough for a whole swarm; a longer list waits for a free thread within the same deadline.
inline constexpr size_t kFanOutThreads = 5;

namespace detail {

// Never decided before the tasks end.
struct Undecided {
  template <class Slots>
  bool operator()(const Slots&, const std::vector<bool>&) const {
    return false;
  }
};

// Waits until every task finished, `deadline` passed, the grace passed since the `enough`-th
// answer (0: never) came — `hedge`, or twice the time that answer took when longer — or
// decided(slots, finished) holds after a task finished.
template <class R, class Ask, class Decided>
std::vector<std::optional<R>> ask_all(size_t count, std::chrono::steady_clock::time_point deadline,
                                      size_t enough, std::chrono::milliseconds hedge,
                                      const Ask& ask, const Decided& decided,
                                      std::stop_token outer) {
  using Clock = std::chrono::steady_clock;
  // One task with no deadline needs no thread of its own: the caller would only wait for it.
  if (count == 1 && deadline == Clock::time_point::max()) {
    std::vector<std::optional<R>> slots(1);
    std::optional<R> answer = ask(0, outer);
    if (answer && !outer.stop_requested()) slots[0] = std::move(answer);
    return slots;
  }
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    size_t next = 0;                                            // guarded by mutex
    size_t finished = 0;                                        // guarded by mutex
    size_t answered = 0;                                        // guarded by mutex
    std::vector<bool> done;                                     // by task; guarded by mutex
    Clock::time_point hedged_until = Clock::time_point::max();  // guarded by mutex
    bool closed = false;  // guarded by mutex; no answer is taken once set or stopped
    std::vector<std::optional<R>> slots;
  } shared;
  shared.slots.resize(count);
  shared.done.resize(count);
  const auto started = Clock::now();
  std::stop_source stop;
  std::stop_callback forward(outer, [&] {
    stop.request_stop();
    std::lock_guard lock(shared.mutex);
    shared.changed.notify_all();
  });
  runtime::run_on_kept_threads(
      std::min(count, kFanOutThreads),
      [&] {
        for (;;) {
          size_t index;
          {
            std::lock_guard lock(shared.mutex);
            if (shared.closed || shared.next == count) return;
            index = shared.next++;
          }
          std::optional<R> answer = ask(index, stop.get_token());
          std::lock_guard lock(shared.mutex);
          if (!shared.closed && !stop.stop_requested() && answer) {
            shared.slots[index] = std::move(answer);
            if (++shared.answered == enough) {
              const auto now = Clock::now();
              shared.hedged_until = now + std::max<Clock::duration>(hedge, 2 * (now - started));
            }
          }
          shared.done[index] = true;
          ++shared.finished;
          shared.changed.notify_all();
        }
      },
      [&] {
        {
          std::unique_lock lock(shared.mutex);
          for (;;) {
            if (shared.finished == count || stop.stop_requested()) break;
            if (decided(std::as_const(shared.slots), std::as_const(shared.done))) break;
            const auto until = std::min(deadline, shared.hedged_until);
            if (until == Clock::time_point::max()) {
              shared.changed.wait(lock);
            } else if (Clock::now() >= until) {
              break;
            } else {
              shared.changed.wait_until(lock, until);
            }
          }
          shared.closed = true;
        }
        // The runs end here: stopped requests abort their transfers.
        stop.request_stop();
      });
  return std::move(shared.slots);
}

}  // namespace detail

// Slot i holds the answer of ask(i, stop) when it gave one in time, else nothing.
template <class R, class Ask>
std::vector<std::optional<R>> ask_all_within(size_t count, std::chrono::milliseconds within,
                                             const Ask& ask, std::stop_token outer = {}) {
  return detail::ask_all<R>(count, std::chrono::steady_clock::now() + within, 0,
                            std::chrono::milliseconds(0), ask, detail::Undecided{},
                            std::move(outer));
}

// The same, and once one task answered the others get the grace of the hedged form below when
// it ends before the deadline.
template <class R, class Ask>
std::vector<std::optional<R>> ask_all_within_hedged(size_t count, std::chrono::milliseconds within,
                                                    std::chrono::milliseconds hedge, const Ask& ask,
                                                    std::stop_token outer = {}) {
  return detail::ask_all<R>(count, std::chrono::steady_clock::now() + within, 1, hedge, ask,
                            detail::Undecided{}, std::move(outer));
}

// Slot i holds the answer of ask(i, stop) when it gave one (a task that gives none ends with
// nothing) before the grace passed since the `enough`-th answer; then the tasks still running
// are stopped. Without that many answers (or with `enough` 0) the call waits for every task.
template <class R, class Ask>
std::vector<std::optional<R>> ask_all_hedged(size_t count, size_t enough,
                                             std::chrono::milliseconds hedge, const Ask& ask,
                                             std::stop_token outer = {}) {
  return detail::ask_all<R>(count, std::chrono::steady_clock::time_point::max(), enough, hedge, ask,
                            detail::Undecided{}, std::move(outer));
}

// The same, ending too as soon as decided(slots, finished) holds once a task finished: the
// answers in hand (slots) and which tasks finished (by index) already settle what the caller
// needs.
template <class R, class Ask, class Decided>
std::vector<std::optional<R>> ask_all_hedged_until(size_t count, size_t enough,
                                                   std::chrono::milliseconds hedge, const Ask& ask,
                                                   const Decided& decided,
                                                   std::stop_token outer = {}) {
  return detail::ask_all<R>(count, std::chrono::steady_clock::time_point::max(), enough, hedge, ask,
                            decided, std::move(outer));
}

}  // namespace messenger_app::fan_out
