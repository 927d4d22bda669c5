#include "app_lib/app_handle.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

namespace app_lib {
namespace {

struct Counter {
  int value = 0;
};
struct Other {};

TEST(AppHandle, ManagedStateIsOnePerTypeAndSharedByCopies) {
  AppHandle app = AppHandle::headless();
  EXPECT_EQ(app.try_state<Counter>(), nullptr);
  auto counter = std::make_shared<Counter>();
  EXPECT_TRUE(app.manage(counter));
  EXPECT_FALSE(app.manage(std::make_shared<Counter>()));
  AppHandle copy = app;
  copy.state<Counter>()->value = 5;
  EXPECT_EQ(counter->value, 5);
  EXPECT_EQ(copy.try_state<Other>(), nullptr);
}

TEST(AppHandle, BlockingBodiesRunOffTheCallerAndReportAFault) {
  AppHandle app = AppHandle::headless({.async_threads = 1, .blocking_threads = 2});
  auto caller = std::this_thread::get_id();
  auto ran_on = app.run_blocking([] { return std::this_thread::get_id(); });
  ASSERT_TRUE(ran_on.has_value());
  EXPECT_NE(*ran_on, caller);

  auto failed = app.run_blocking([]() -> int { throw std::runtime_error("broken body"); });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().what, "broken body");
  EXPECT_TRUE(app.run_blocking([] {}).has_value());
}

// An asynchronous command posts its body, which moves blocking work to the pool and answers.
TEST(AppHandle, PostedTasksReachTheBlockingPoolAndBack) {
  AppHandle app = AppHandle::headless();
  std::promise<int> answer;
  app.post([app, &answer] {
    auto value = app.run_blocking([] { return 41; });
    answer.set_value(value.value() + 1);
  });
  auto future = answer.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(future.get(), 42);
}

}  // namespace
}  // namespace app_lib
