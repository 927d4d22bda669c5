/*
 * Tests ask_all_within through its three ways to finish: the deadline passes, every item has
 * answered, or the caller's stop is raised. Slots are matched to items by index, and elapsed
 * steady-clock time shows which ending took place.
 */
#include "messenger_app/runtime/fan_out.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace messenger_app::runtime {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Blocks until the task's stop is raised or `limit` passes, like a request that hangs.
void hang(std::stop_token stop, std::chrono::milliseconds limit) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  // The predicate is always false, so a spurious wake-up cannot end the wait early.
  woken.wait_for(lock, stop, limit, [] { return false; });
}

TEST(FanOut, AnswersBeforeTheDeadlineOnlyWithBoundedThreads) {
  constexpr size_t kItems = 12;  // more than the pool has threads
  std::atomic<int> running{0}, most{0};
  auto started = Clock::now();
  auto slots = ask_all_within<int>(kItems, 300ms, [&](size_t i, std::stop_token stop) {
    int now = ++running;
    // Raises the peak without a lock: a failed exchange reloads `seen`, so with now 3 and another
    // thread storing 4, the loop ends and keeps 4.
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    if (i == 3 || i == 7) hang(stop, 5s);  // answers only after it was stopped: too late
    --running;
    return std::optional<int>(int(i) * 10);
  });
  auto took = Clock::now() - started;
  EXPECT_GE(took, 300ms);
  // Well under hang's 5s limit, so the stop must have ended the wait.
  EXPECT_LT(took, 2s);
  EXPECT_LE(most.load(), int(kFanOutThreads));
  ASSERT_EQ(slots.size(), kItems);
  for (size_t i = 0; i < kItems; ++i) {
    if (i == 3 || i == 7) {
      EXPECT_EQ(slots[i], std::nullopt) << i;
    } else {
      EXPECT_EQ(slots[i], int(i) * 10) << i;
    }
  }
}

TEST(FanOut, ReturnsAsSoonAsAllAnsweredOrTheCallerStops) {
  auto started = Clock::now();
  auto all = ask_all_within<int>(3, 5s, [](size_t i, std::stop_token) {
    // An empty answer still counts as answered, so the call need not wait out its 5s.
    return i == 1 ? std::nullopt : std::optional<int>(int(i));
  });
  EXPECT_EQ(all, (std::vector<std::optional<int>>{0, std::nullopt, 2}));
  EXPECT_LT(Clock::now() - started, 1s);

  std::stop_source outer;
  started = Clock::now();
  auto stopped = ask_all_within<int>(
      2, 5s,
      [&](size_t i, std::stop_token stop) {
        if (i == 0) return std::optional<int>(7);
        outer.request_stop();
        hang(stop, 5s);
        return std::optional<int>(8);
      },
      outer.get_token());
  EXPECT_LT(Clock::now() - started, 1s);
  // Slot 0 goes unchecked because nothing orders item 0's answer before the stop.
  EXPECT_EQ(stopped[1], std::nullopt);

  EXPECT_TRUE(ask_all_within<int>(0, 5s, [](size_t, std::stop_token) {
                return std::optional<int>(1);
              }).empty());
}

}  // namespace
}  // namespace messenger_app::runtime
