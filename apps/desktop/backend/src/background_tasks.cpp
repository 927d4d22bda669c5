#include "app_lib/background_tasks.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace app_lib {
namespace {

// The live tasks of the process and their stops. Never destroyed: a detached task may still end
// while the process exits.
struct LiveTasks {
  std::mutex mutex;
  std::condition_variable ended;
  std::vector<std::stop_source> live;  // guarded by mutex; one entry per live task
};

LiveTasks& live_tasks() {
  static LiveTasks* live = new LiveTasks;
  return *live;
}

}  // namespace

BackgroundTask::BackgroundTask() {
  LiveTasks& tasks = live_tasks();
  std::lock_guard lock(tasks.mutex);
  tasks.live.push_back(stop_);
}

BackgroundTask::BackgroundTask(BackgroundTask&& other) noexcept
    : stop_(other.stop_), counted_(std::exchange(other.counted_, false)) {}

BackgroundTask::~BackgroundTask() {
  if (!counted_) return;
  LiveTasks& tasks = live_tasks();
  std::lock_guard lock(tasks.mutex);
  std::erase(tasks.live, stop_);
  tasks.ended.notify_all();
}

bool detail::start_task_thread(std::unique_ptr<TaskBody> body) {
  BackgroundTask task;
  try {
    std::thread([task = std::move(task), body = std::move(body)]() mutable {
      body->run(task.stop_token());
      body.reset();
      BackgroundTask ended = std::move(task);
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void stop_background_tasks() {
  std::vector<std::stop_source> live;
  {
    LiveTasks& tasks = live_tasks();
    std::lock_guard lock(tasks.mutex);
    live = tasks.live;
  }
  // Outside the lock: a stop callback may end its task, which takes the lock.
  for (std::stop_source& stop : live) stop.request_stop();
}

bool wait_for_background_tasks(std::chrono::milliseconds timeout) {
  LiveTasks& tasks = live_tasks();
  std::unique_lock lock(tasks.mutex);
  return tasks.ended.wait_for(lock, timeout, [&] { return tasks.live.empty(); });
}

}  // namespace app_lib
