#include "app_lib/app_handle.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "app_lib/background_tasks.h"
#include "base/result.h"

namespace app_lib {
namespace {

// Set on the runtime's own threads, where the runtime cannot join itself.
thread_local bool t_on_runtime_thread = false;

// A posted task, counted among the background tasks until it has run and what it captured is
// gone: the quit waits for the commands still at work, which may be on the network or in a store.
class CountedTask {
 public:
  explicit CountedTask(std::function<void()> task) : task_(std::move(task)) {}
  void operator()() { std::exchange(task_, nullptr)(); }

 private:
  BackgroundTask live_;  // declared first, so it goes last
  std::function<void()> task_;
};

}  // namespace

struct AppHandle::Runtime {
  explicit Runtime(const RuntimeOptions& options)
      : resource_dir(options.resource_dir),
        work(boost::asio::make_work_guard(async)),
        blocking(std::max<size_t>(options.blocking_threads, 1)) {
    for (size_t i = 0; i < std::max<size_t>(options.async_threads, 1); ++i)
      async_threads.emplace_back([this] {
        t_on_runtime_thread = true;
        async.run();
      });
  }
  ~Runtime() {
    work.reset();
    async.stop();
    for (auto& t : async_threads) t.join();
    blocking.join();
  }

  const std::optional<std::filesystem::path> resource_dir;
  std::mutex state_mutex;
  std::map<std::type_index, std::shared_ptr<void>> states;  // guarded by state_mutex
  boost::asio::io_context async;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
  std::vector<std::thread> async_threads;
  boost::asio::thread_pool blocking;
};

AppHandle AppHandle::headless(RuntimeOptions options) {
  // When the last copy goes on one of the runtime's threads, a background task joins the
  // runtime: its pool may still run work and its states still hold the session, so the quit (or a
  // test's fixture) waits for that task as for the others.
  return AppHandle(std::shared_ptr<Runtime>(new Runtime(options), [](Runtime* runtime) {
    if (t_on_runtime_thread) {
      if (!start_background_task([runtime](std::stop_token) { delete runtime; }))
        base::fatal("application runtime: no thread to join it on");
    } else {
      delete runtime;
    }
  }));
}

bool AppHandle::put_state(std::type_index type, std::shared_ptr<void> state) const {
  std::lock_guard lock(runtime_->state_mutex);
  return runtime_->states.emplace(type, std::move(state)).second;
}

std::shared_ptr<void> AppHandle::find_state(std::type_index type) const {
  std::lock_guard lock(runtime_->state_mutex);
  auto found = runtime_->states.find(type);
  return found == runtime_->states.end() ? nullptr : found->second;
}

void AppHandle::post(std::function<void()> task) const {
  boost::asio::post(runtime_->async, CountedTask(std::move(task)));
}

void AppHandle::post_blocking(std::function<void()> task) const {
  boost::asio::post(runtime_->blocking, [counted = CountedTask(std::move(task))]() mutable {
    t_on_runtime_thread = true;
    counted();
  });
}

bool WeakAppHandle::post_blocking(std::function<void(const AppHandle&)> task) const {
  std::shared_ptr<AppHandle::Runtime> runtime = runtime_.lock();
  if (!runtime) return false;
  // This thread may hold the last copy when it lets go of it; the runtime's teardown, which
  // joins the session and so maybe this very thread, then goes to a thread of its own.
  struct Deferred {
    bool before = std::exchange(t_on_runtime_thread, true);
    ~Deferred() { t_on_runtime_thread = before; }
  } deferred;
  AppHandle app(std::move(runtime));
  app.post_blocking([app, task = std::move(task)] { task(app); });
  return true;
}

const std::optional<std::filesystem::path>& AppHandle::resource_dir() const {
  return runtime_->resource_dir;
}

}  // namespace app_lib
