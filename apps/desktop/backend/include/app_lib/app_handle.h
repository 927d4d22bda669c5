// AppHandle: the desktop program's application handle. It carries the managed state (one
// shared object per type, registered once by the set-up sequence and found by every command),
// the asynchronous runtime (a few threads running plain posted tasks) and the blocking pool
// that store, key and file work moves to. Copies share one application; every member is
// thread-safe. The runtime's threads stop and join when the last copy is dropped. Tests use a
// headless handle; the shell adds its window to the same handle.
#pragma once

#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeindex>
#include <utility>

#include "base/result.h"

namespace app_lib {

// A blocking task ended abnormally (its body threw); the text says what was thrown.
struct TaskFailed {
  std::string what;
  bool operator==(const TaskFailed&) const = default;
};

struct RuntimeOptions {
  size_t async_threads = 2;
  size_t blocking_threads = 4;
  // The shell's resource directory, when it could resolve one.
  std::optional<std::filesystem::path> resource_dir;
};

class AppHandle {
 public:
  // A handle with its own runtime and no window.
  static AppHandle headless(RuntimeOptions options = {});

  // Registers `state` as the managed state of its type; false (and nothing changes) when that
  // type already has one.
  template <class T>
  bool manage(std::shared_ptr<T> state) const {
    return put_state(typeid(T), std::move(state));
  }
  // The managed state of type T; nothing when none was registered.
  template <class T>
  std::shared_ptr<T> try_state() const {
    return std::static_pointer_cast<T>(find_state(typeid(T)));
  }
  // The managed state of type T; stops the program when none was registered, as a command
  // that runs before the set-up sequence is a fault of the shell.
  template <class T>
  std::shared_ptr<T> state() const {
    auto found = try_state<T>();
    if (!found) base::fatal("app handle: no managed state of the requested type");
    return found;
  }

  // Both count the task among the background tasks (app_lib/background_tasks.h) until it has
  // run and is gone, so that the quit waits for the commands still at work.
  // Runs `task` on the asynchronous runtime; returns at once.
  void post(std::function<void()> task) const;
  // Runs `task` on the blocking pool; returns at once.
  void post_blocking(std::function<void()> task) const;

  // Runs `body` on the blocking pool and waits for its answer; TaskFailed when it threw.
  template <class F>
  auto run_blocking(F body) const -> base::Result<std::invoke_result_t<F&>, TaskFailed> {
    using R = std::invoke_result_t<F&>;
    // The body and what it captured are dropped before the answer is handed over, so nothing
    // the caller shares with it (a copy of this handle, say) outlives the call on the pool.
    auto task = std::make_shared<std::packaged_task<R()>>(
        [body = std::optional<F>(std::move(body))]() mutable {
          struct Drop {
            std::optional<F>& body;
            ~Drop() { body.reset(); }
          } drop{body};
          return (*body)();
        });
    std::future<R> answer = task->get_future();
    post_blocking([task] { (*task)(); });
    try {
      if constexpr (std::is_void_v<R>) {
        answer.get();
        return {};
      } else {
        return answer.get();
      }
    } catch (const std::exception& e) {
      return base::fail(TaskFailed{e.what()});
    } catch (...) {
      return base::fail(TaskFailed{"unknown failure"});
    }
  }

  const std::optional<std::filesystem::path>& resource_dir() const;

 private:
  struct Runtime;
  explicit AppHandle(std::shared_ptr<Runtime> runtime) : runtime_(std::move(runtime)) {}
  bool put_state(std::type_index type, std::shared_ptr<void> state) const;
  std::shared_ptr<void> find_state(std::type_index type) const;

  friend class WeakAppHandle;
  std::shared_ptr<Runtime> runtime_;
};

// A handle that does not keep the application alive, for a thread that the application's own
// state joins when it goes (an identity's messaging worker, which the session owns): while the
// application lives it posts tasks to its blocking pool, each handed a full handle there, and
// once the application has gone it drops them. Copies share one application; any thread.
class WeakAppHandle {
 public:
  explicit WeakAppHandle(const AppHandle& app) : runtime_(app.runtime_) {}

  // Posts `task` to the blocking pool; false, and the task dropped, once the application has
  // gone.
  bool post_blocking(std::function<void(const AppHandle&)> task) const;

 private:
  std::weak_ptr<AppHandle::Runtime> runtime_;
};

}  // namespace app_lib
