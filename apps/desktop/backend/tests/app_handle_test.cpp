#include "app_lib/app_handle.h"

#include <gtest/gtest.h>

#include "app_lib/background_tasks.h"

#include <future>
#include <optional>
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
TEST(AppHandle, BlockingBodyAndItsCapturesAreGoneWhenItAnswers) {
  AppHandle app = AppHandle::headless();
  auto shared = std::make_shared<int>(7);
  const auto& view = shared;  // captured as a const copy, which a move cannot take over
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(MUST(app.run_blocking([view] { return *view; })), 7);
    EXPECT_EQ(shared.use_count(), 1) << "round " << i;
  }
}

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

// Says when the runtime that manages it is torn down.
struct Signal {
  std::promise<void> gone;
  ~Signal() { gone.set_value(); }
};

// The last copy of the handle may be dropped by a task on the runtime itself; the runtime is
// then joined from another thread instead of joining itself.
TEST(AppHandle, LastCopyDroppedOnARuntimeThread) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::future<void> torn_down;
  {
    AppHandle app = AppHandle::headless();
    auto signal = std::make_shared<Signal>();
    torn_down = signal->gone.get_future();
    app.manage(std::move(signal));
    app.post([app, released] { released.wait(); });
  }
  release.set_value();
  EXPECT_EQ(torn_down.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

// A posted task, a command's say, may still be at work on the network or in a store when the
// program quits: it counts among the background tasks until it has run and let go of what it
// captured, on either side of the runtime.
TEST(AppHandle, APostedTaskIsWaitedForUntilItIsGone) {
  AppHandle app = AppHandle::headless();
  for (bool blocking : {false, true}) {
    SCOPED_TRACE(blocking ? "blocking pool" : "asynchronous runtime");
    std::promise<void> release;
    auto captured = std::make_shared<int>(0);
    auto task = [captured, released = release.get_future().share()] { released.wait(); };
    if (blocking) {
      app.post_blocking(std::move(task));
    } else {
      app.post(std::move(task));
    }
    EXPECT_FALSE(wait_for_background_tasks(std::chrono::milliseconds(200)));
    release.set_value();
    EXPECT_TRUE(wait_for_background_tasks(std::chrono::seconds(5)));
    EXPECT_EQ(captured.use_count(), 1);
  }
}

// A session's worker reaches the application through a weak handle, which never keeps it alive:
// a task it posts runs on the pool with the application's handle while the application lives,
// and once the application has gone the task is dropped with what it captured.
TEST(AppHandle, AWeakHandlePostsWhileTheApplicationLivesAndDropsTheTaskAfter) {
  std::future<void> torn_down;
  std::optional<WeakAppHandle> weak;
  {
    AppHandle app = AppHandle::headless();
    auto signal = std::make_shared<Signal>();
    torn_down = signal->gone.get_future();
    app.manage(std::move(signal));
    weak.emplace(app);
    std::promise<bool> found;
    ASSERT_TRUE(weak->post_blocking([&found,
                                     caller = std::this_thread::get_id()](const AppHandle& there) {
      found.set_value(there.try_state<Signal>() != nullptr && std::this_thread::get_id() != caller);
    }));
    auto answer = found.get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(answer.get());
  }
  ASSERT_TRUE(wait_for_background_tasks(std::chrono::seconds(5)));
  EXPECT_EQ(torn_down.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto captured = std::make_shared<int>(0);
  EXPECT_FALSE(weak->post_blocking([captured](const AppHandle&) { ++*captured; }));
  EXPECT_EQ(captured.use_count(), 1);
  EXPECT_EQ(*captured, 0);
}

// Holds the runtime's teardown at its managed state, once its threads are joined.
struct HeldTeardown {
  std::promise<void> reached;
  std::shared_future<void> go;
  ~HeldTeardown() {
    reached.set_value();
    go.wait();
  }
};

// That teardown off the runtime's own threads is a background task: the quit, or a fixture,
// waits for it, and the states it drops (the session among them) are gone once the wait ends.
TEST(AppHandle, ATeardownOffTheRuntimeIsWaitedFor) {
  std::promise<void> release;
  std::promise<void> go;
  std::future<void> reached;
  {
    AppHandle app = AppHandle::headless();
    auto held = std::make_shared<HeldTeardown>();
    held->go = go.get_future().share();
    reached = held->reached.get_future();
    app.manage(std::move(held));
    app.post([app, released = release.get_future().share()] { released.wait(); });
  }
  release.set_value();
  ASSERT_EQ(reached.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_FALSE(wait_for_background_tasks(std::chrono::milliseconds(200)));
  go.set_value();
  EXPECT_TRUE(wait_for_background_tasks(std::chrono::seconds(5)));
}

}  // namespace
}  // namespace app_lib
