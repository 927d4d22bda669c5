// The desktop's background tasks: threads that run on past the command or event that started
// them (the chain walks, a rotation retry, the onion proxy's start, a queued relay change, the
// local relay's start, the runtime's own teardown), and the tasks posted to the application
// runtime, commands among them, until they have run. Each is live from its start until it has
// ended and let go of all it carried, and each has a stop of its own, so that the quit, or a
// test's fixture, can stop them and wait for none to be left before the owner of what they use
// goes away or the exit takes down the libraries they still use. Every function is thread-safe.
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>
#include <utility>

namespace app_lib {

// Counts one background task as live from its making until it is destroyed (a moved-from one
// counts nothing). Keep it in what the task's thread owns, so that it goes last.
class BackgroundTask {
 public:
  BackgroundTask();
  BackgroundTask(BackgroundTask&& other) noexcept;
  BackgroundTask& operator=(BackgroundTask&&) = delete;
  ~BackgroundTask();

  // Raised by stop_background_tasks while this task is live.
  std::stop_token stop_token() const { return stop_.get_token(); }
  bool stop_requested() const { return stop_.stop_requested(); }

 private:
  std::stop_source stop_;
  bool counted_ = true;
};

namespace detail {
struct TaskBody {
  virtual ~TaskBody() = default;
  virtual void run(std::stop_token stop) = 0;
};
bool start_task_thread(std::unique_ptr<TaskBody> body);
}  // namespace detail

// Runs `body(stop_token)` on a thread of its own, counted as live until the body has returned
// and has been destroyed with all it captured. False when no thread could be had: the body is
// then destroyed on the caller's thread without having run.
template <class Body>
bool start_background_task(Body body) {
  struct Held final : detail::TaskBody {
    explicit Held(Body b) : body(std::move(b)) {}
    void run(std::stop_token stop) override { body(std::move(stop)); }
    Body body;
  };
  return detail::start_task_thread(std::make_unique<Held>(std::move(body)));
}

// Raises the stop of every task live now; tasks started afterwards are not stopped. A task that
// sees it writes nothing more and ends at its next check.
void stop_background_tasks();

// True once no background task is live; false when `timeout` passed first.
bool wait_for_background_tasks(std::chrono::milliseconds timeout);

}  // namespace app_lib
