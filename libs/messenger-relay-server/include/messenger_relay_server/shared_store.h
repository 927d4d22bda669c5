// SharedStore: the relay's one store behind its one mutex, with the one thread that runs store
// work for the routes so that no I/O thread ever waits on the store. Shared by the routes, the
// metrics, the sweeper and the start-up; any thread may lock it or post work to it.
#pragma once

#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "messenger_relay_server/task_pool.h"
#include "messenger_relay_store/relay_store.h"

namespace messenger_relay_server {

using messenger_relay_store::RelayStore;

class SharedStore {
 public:
  SharedStore(RelayStore store, bool admin_token_held)
      : store_(std::move(store)), admin_token_held_(admin_token_held) {}
  // Work still queued is dropped; work that runs is finished first.
  ~SharedStore() = default;
  SharedStore(const SharedStore&) = delete;
  SharedStore& operator=(const SharedStore&) = delete;

  // Runs `work(store)` with the mutex held, on the calling thread.
  template <class F>
  auto locked(F&& work) -> std::invoke_result_t<F, RelayStore&> {
    std::lock_guard lock(mutex_);
    return std::forward<F>(work)(store_);
  }

  // Runs `job()` on the store thread; the job takes the lock itself through `locked`. A job may
  // hold a plain pointer to this store: it never runs after the store is gone.
  template <class F>
  void post(F&& job) {
    executor_.post(std::forward<F>(job));
  }

  // Whether an operator admin token was installed at opening; fixed for the process.
  bool admin_token_held() const { return admin_token_held_; }

 private:
  std::mutex mutex_;
  RelayStore store_;  // guarded by mutex_
  const bool admin_token_held_;
  TaskPool executor_{1};  // last: stopped and joined before the store is gone
};

using StoreHandle = std::shared_ptr<SharedStore>;

// Moves the opened store behind the shared handle; called once per process.
StoreHandle shared(RelayStore store, bool admin_token_held);

}  // namespace messenger_relay_server
