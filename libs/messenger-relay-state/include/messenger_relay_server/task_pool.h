// TaskPool: a fixed number of threads running posted jobs in the order they were posted (one
// thread: one after the other). Jobs may be move-only. Owned by the routes that post to it; any
// thread may post. Destroying the pool drops the jobs still queued (they are destroyed without
// running) and waits for those that run.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace messenger_relay_server {

class TaskPool {
 public:
  explicit TaskPool(unsigned threads);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  template <class F>
  void post(F&& job) {
    post_task(std::make_unique<Job<std::decay_t<F>>>(std::forward<F>(job)));
  }

 private:
  struct Task {
    virtual ~Task() = default;
    virtual void run() = 0;
  };
  template <class F>
  struct Job final : Task {
    explicit Job(F f) : f(std::move(f)) {}
    void run() override { f(); }
    F f;
  };
  struct Threads;

  void post_task(std::unique_ptr<Task> task);

  std::unique_ptr<Threads> threads_;
};

}  // namespace messenger_relay_server
