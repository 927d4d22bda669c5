// The registry of waiting polls: a wake-up reaches only its mailbox's subscriptions, one taken
// before the wake-up is woken even when its wait starts later, and an unwoken wait ends at its
// deadline. The x-wait-ms reader's table of values.
#include "messenger_relay_server/poll_waiters.h"

#include <gtest/gtest.h>

#include <future>

#include "messenger_relay_server/mail_routes.h"

namespace messenger_relay_server {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Waits on the subscription and reports how the wait ended.
std::future<bool> wait_on(PollWaiters& waiters, const PollWaiters::Subscription& subscription,
                          std::chrono::milliseconds budget) {
  auto ended = std::make_shared<std::promise<bool>>();
  auto future = ended->get_future();
  waiters.wait(subscription, Clock::now() + budget,
               [ended](bool woken) { ended->set_value(woken); });
  return future;
}

TEST(PollWaiters, WakeReachesOnlyTheMailboxItNames) {
  PollWaiters waiters;
  auto a = waiters.subscribe("a");
  auto b = waiters.subscribe("b");
  auto a_ended = wait_on(waiters, a, 10s);
  auto b_ended = wait_on(waiters, b, 400ms);
  waiters.wake("a");
  ASSERT_EQ(a_ended.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(a_ended.get());
  ASSERT_EQ(b_ended.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(b_ended.get());  // the deadline, not a wake-up
}

TEST(PollWaiters, WakeBeforeTheWaitStillEndsIt) {
  PollWaiters waiters;
  auto subscription = waiters.subscribe("a");
  waiters.wake("a");
  auto started = Clock::now();
  auto ended = wait_on(waiters, subscription, 10s);
  ASSERT_EQ(ended.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(ended.get());
  EXPECT_LT(Clock::now() - started, 5s);
}

TEST(PollWaiters, WakeReachesOnlySubscriptionsTakenBeforeIt) {
  PollWaiters waiters;
  waiters.wake("a");
  auto later = waiters.subscribe("a");
  auto ended = wait_on(waiters, later, 300ms);
  ASSERT_EQ(ended.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(ended.get());
}

TEST(PollWaiters, SubscriptionsLeaveWithTheirScope) {
  PollWaiters waiters;
  {
    auto first = waiters.subscribe("a");
    auto second = waiters.subscribe("a");
    auto third = waiters.subscribe("b");
    EXPECT_EQ(waiters.size(), 3u);
    auto moved = std::move(first);
    EXPECT_EQ(waiters.size(), 3u);
    second = waiters.subscribe("c");
    EXPECT_EQ(waiters.size(), 3u);
  }
  EXPECT_EQ(waiters.size(), 0u);
  waiters.wake("a");  // nobody left to wake
}

// A poll that outlives the routes holds the last share of the registry; when its wait ends, the
// registry goes on its own timer thread, which cannot join itself.
TEST(PollWaiters, LastShareMayBeDroppedOnTheTimerThread) {
  std::promise<std::thread::id> destroyed;
  auto destroyed_on = destroyed.get_future();
  auto waiters = std::shared_ptr<PollWaiters>(new PollWaiters, [&](PollWaiters* registry) {
    auto on = std::this_thread::get_id();
    delete registry;
    destroyed.set_value(on);
  });
  struct Poll {
    std::shared_ptr<PollWaiters> waiters;
    PollWaiters::Subscription subscription;
  };
  auto poll = std::make_shared<Poll>();
  poll->waiters = waiters;
  poll->subscription = waiters->subscribe("a");
  std::promise<std::thread::id> ended;
  waiters->wait(poll->subscription, Clock::now() + 50ms, [poll, &ended](bool) mutable {
    poll->subscription = {};
    ended.set_value(std::this_thread::get_id());
    poll.reset();
  });
  poll.reset();
  waiters.reset();
  auto timer_thread = ended.get_future();
  ASSERT_EQ(timer_thread.wait_for(5s), std::future_status::ready);
  ASSERT_EQ(destroyed_on.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(destroyed_on.get(), timer_thread.get());
}

TEST(PollWaitBudget, ReadsTheFirstHeaderAsMillisecondsUpToTheCap) {
  struct Case {
    std::vector<std::string> values;
    int64_t millis;
  };
  const Case cases[] = {
      {{}, 0},
      {{"500"}, 500},
      {{"+500"}, 500},
      {{"45000"}, 30000},
      {{"30000"}, 30000},
      {{"0"}, 0},
      {{"-1"}, 0},
      {{"1.5"}, 0},
      {{" 500"}, 0},
      {{""}, 0},
      {{"+"}, 0},
      {{"99999999999999999999"}, 0},
      {{"18446744073709551615"}, 30000},
      {{"5\x7f"}, 0},
      {{"200", "9000"}, 200},
  };
  for (const auto& item : cases) {
    http::server::Request request;
    for (const auto& value : item.values) request.headers.push_back({"X-Wait-Ms", value});
    EXPECT_EQ(poll_wait_budget(request).count(), item.millis)
        << (item.values.empty() ? "(none)" : item.values[0]);
  }
}

}  // namespace
}  // namespace messenger_relay_server
