// A joinable thread with a stack of a chosen size and a name, as the messaging worker needs
// (std::jthread cannot set a stack size). Like std::jthread it carries a std::stop_source that
// its body receives as a token, and dropping it requests the stop and joins. An exception that
// escapes the body ends the thread, not the program. Owned by one thread at a time.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>

namespace messenger_app::runtime {

inline constexpr size_t kWorkerStackBytes = size_t{8} << 20;
// Linux keeps the first 15 bytes of a thread name; "messaging-worker" shows as "messaging-worke".
inline constexpr std::string_view kWorkerThreadName = "messaging-worker";

class WorkerThread {
 public:
  // Starts `body` on a new thread named `name` (cut to the 15 bytes Linux keeps) with a stack
  // of `stack_bytes`; nothing when the thread cannot be created.
  static std::optional<WorkerThread> spawn(std::string_view name, size_t stack_bytes,
                                           std::function<void(std::stop_token)> body);

  WorkerThread(WorkerThread&& other) noexcept;
  WorkerThread& operator=(WorkerThread&&) = delete;
  ~WorkerThread();

  std::stop_source stop_source() const { return stop_; }
  void request_stop() { stop_.request_stop(); }
  bool joinable() const { return joinable_; }
  // Waits for the body to return; does nothing when already joined.
  void join();

 private:
  WorkerThread(pthread_t handle, std::stop_source stop)
      : handle_(handle), stop_(std::move(stop)), joinable_(true) {}

  pthread_t handle_{};
  std::stop_source stop_;  // shared with the running body
  bool joinable_ = false;
};

}  // namespace messenger_app::runtime
