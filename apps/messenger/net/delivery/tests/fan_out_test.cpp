#include "messenger_app/delivery/fan_out.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "messenger_app/runtime/kept_threads.h"

namespace messenger_app::fan_out {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long a hanging task waits for its stop at the most, and the deadline of the calls that
// must not wait for it.
constexpr std::chrono::milliseconds kHang = 5s;

// Blocks until the task's stop is raised or kHang passes, like a request that hangs.
void hang(std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  woken.wait_for(lock, stop, kHang, [] { return false; });
}

TEST(FanOut, AnswersBeforeTheDeadlineOnlyWithBoundedThreads) {
  constexpr size_t kItems = 12;  // more than the pool has threads
  std::atomic<int> running{0}, most{0};
  auto started = Clock::now();
  auto slots = ask_all_within<int>(kItems, 300ms, [&](size_t i, std::stop_token stop) {
    int now = ++running;
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    if (i == 3 || i == 7) hang(stop);  // answers only after it was stopped: too late
    --running;
    return std::optional<int>(int(i) * 10);
  });
  auto took = Clock::now() - started;
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, (300ms + kHang) / 2);  // not waiting for the hanging tasks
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
  auto all = ask_all_within<int>(3, kHang, [](size_t i, std::stop_token) {
    return i == 1 ? std::nullopt : std::optional<int>(int(i));
  });
  EXPECT_EQ(all, (std::vector<std::optional<int>>{0, std::nullopt, 2}));
  EXPECT_LT(Clock::now() - started, kHang / 2);  // not waiting out the deadline

  std::stop_source outer;
  started = Clock::now();
  auto stopped = ask_all_within<int>(
      2, kHang,
      [&](size_t i, std::stop_token stop) {
        if (i == 0) return std::optional<int>(7);
        outer.request_stop();
        hang(stop);
        return std::optional<int>(8);
      },
      outer.get_token());
  EXPECT_LT(Clock::now() - started, kHang / 2);  // the caller's stop ended the wait
  EXPECT_EQ(stopped[1], std::nullopt);

  EXPECT_TRUE(ask_all_within<int>(0, kHang, [](size_t, std::stop_token) {
                return std::optional<int>(1);
              }).empty());
}

// One task that never answers costs the hedge once another answered, not its hang; a task that
// fails at once is no answer and starts no clock, so a slower answer is still waited for.
TEST(FanOut, HedgedAsksWaitForEnoughAnswersThenAShortGrace) {
  auto started = Clock::now();
  auto hedged = ask_all_hedged<int>(4, 1, 200ms, [](size_t i, std::stop_token stop) {
    if (i == 3) hang(stop);
    return std::optional<int>(int(i));
  });
  auto took = Clock::now() - started;
  EXPECT_GE(took, 200ms);
  EXPECT_LT(took, kHang / 2);
  EXPECT_EQ(hedged, (std::vector<std::optional<int>>{0, 1, 2, std::nullopt}));

  started = Clock::now();
  auto waited = ask_all_hedged<int>(3, 2, 100ms, [](size_t i, std::stop_token) {
    if (i == 0) return std::optional<int>();
    if (i == 1) std::this_thread::sleep_for(400ms);
    return std::optional<int>(int(i));
  });
  EXPECT_GE(Clock::now() - started, 400ms);
  EXPECT_EQ(waited, (std::vector<std::optional<int>>{std::nullopt, 1, 2}));
}

// The threads of this process, as the kernel counts them.
int threads_now() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// Asks within asks, as a window of copies writes each to a swarm: every run runs, side by
// side, and a second round finds the threads of the first waiting instead of starting its own.
TEST(KeptThreads, FanOutsInsideFanOutsRunSideBySideOnKeptThreads) {
  constexpr size_t kOuter = 4;
  auto round = [&] {
    std::atomic<int> started{0};
    std::atomic<int> met{0};  // runs that saw every other run started
    runtime::run_on_kept_threads(
        kOuter,
        [&] {
          auto answers = ask_all_hedged<int>(3, 0, 0ms, [&](size_t i, std::stop_token) {
            ++started;
            const auto until = Clock::now() + kHang;
            while (started.load() < int(kOuter * 3) && Clock::now() < until)
              std::this_thread::sleep_for(1ms);
            if (started.load() == int(kOuter * 3)) ++met;
            return std::optional<int>(int(i));
          });
          EXPECT_EQ(answers, (std::vector<std::optional<int>>{0, 1, 2}));
        },
        [] {});
    EXPECT_EQ(met.load(), int(kOuter * 3));
  };
  round();
  const int kept = threads_now();
  round();
  EXPECT_LE(threads_now(), kept);
}

}  // namespace
}  // namespace messenger_app::fan_out
