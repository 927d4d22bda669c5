#include "app_lib/background_tasks.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

namespace app_lib {
namespace {

using namespace std::chrono_literals;

// What a task carries; its destructor says when the task has let go of it.
struct Carried {
  std::shared_ptr<int> session;
  std::shared_future<void> go;
};

// A task is live until its body returned and what it captured is gone; the body may be
// move-only.
TEST(BackgroundTasks, ATaskIsLiveUntilWhatItCarriedIsGone) {
  std::promise<void> release;
  auto session = std::make_shared<int>(1);
  auto carried = std::make_unique<Carried>(Carried{session, release.get_future().share()});
  ASSERT_TRUE(start_background_task(
      [carried = std::move(carried)](std::stop_token) { carried->go.wait(); }));
  EXPECT_FALSE(wait_for_background_tasks(200ms));
  EXPECT_EQ(session.use_count(), 2);

  release.set_value();
  ASSERT_TRUE(wait_for_background_tasks(10s));
  EXPECT_EQ(session.use_count(), 1);
}

// The stop reaches the tasks live at that moment; one started afterwards runs unstopped.
TEST(BackgroundTasks, TheStopReachesTheTasksLiveThen) {
  std::mutex mutex;
  std::condition_variable_any woken;
  bool later_may_end = false;
  ASSERT_TRUE(start_background_task([&](std::stop_token stop) {
    std::unique_lock lock(mutex);
    woken.wait(lock, stop, [] { return false; });
  }));
  EXPECT_FALSE(wait_for_background_tasks(100ms));
  stop_background_tasks();
  ASSERT_TRUE(wait_for_background_tasks(10s));

  std::promise<bool> later_stopped;
  ASSERT_TRUE(start_background_task([&](std::stop_token stop) {
    std::unique_lock lock(mutex);
    woken.wait(lock, stop, [&] { return later_may_end; });
    later_stopped.set_value(stop.stop_requested());
  }));
  {
    std::lock_guard lock(mutex);
    later_may_end = true;
  }
  woken.notify_all();
  ASSERT_TRUE(wait_for_background_tasks(10s));
  EXPECT_FALSE(later_stopped.get_future().get());
}

}  // namespace
}  // namespace app_lib
