#include "messenger_app/runtime/kept_threads.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace messenger_app::runtime {

namespace {

// The runs of one call: its work and how many of them have not returned yet.
struct Batch {
  const std::function<void()>* work = nullptr;
  size_t unfinished = 0;  // guarded by the set's mutex
  std::condition_variable finished;
};

class KeptThreads {
 public:
  void run(size_t count, const std::function<void()>& work,
           const std::function<void()>& meanwhile) {
    Batch batch{.work = &work, .unfinished = count};
    std::unique_lock lock(mutex_);
    for (size_t i = 0; i < count; ++i) queued_.push_back(&batch);
    // Every queued run has a thread that will take it: one waiting or about to look, or one
    // started for it now.
    const size_t more = queued_.size() > available_ ? queued_.size() - available_ : 0;
    available_ += more;
    for (size_t i = 0; i < more; ++i) std::thread([this] { serve(); }).detach();
    // One waiting thread woken per run, not all of them.
    for (size_t i = 0; i < std::min(count, idle_); ++i) wake_.notify_one();
    lock.unlock();
    struct Joined {
      Batch& batch;
      std::unique_lock<std::mutex>& lock;
      ~Joined() {
        lock.lock();
        batch.finished.wait(lock, [&] { return batch.unfinished == 0; });
      }
    } joined{batch, lock};
    meanwhile();
  }

 private:
  // A kept thread's life: runs queued work until it has waited idle for kIdleThreadLife or
  // enough others wait idle already.
  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (queued_.empty()) {
        if (idle_ >= kKeptIdleThreads) break;
        ++idle_;
        const bool woken = wake_.wait_for(lock, kIdleThreadLife, [&] { return !queued_.empty(); });
        --idle_;
        if (!woken) break;
      }
      Batch* batch = queued_.front();
      queued_.pop_front();
      --available_;
      lock.unlock();
      (*batch->work)();
      lock.lock();
      ++available_;
      // The caller may drop the batch as soon as the lock is released.
      if (--batch->unfinished == 0) batch->finished.notify_all();
    }
    --available_;
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Batch*> queued_;  // guarded by mutex_; runs not taken yet
  size_t available_ = 0;       // guarded by mutex_; threads that will look at the queue
  size_t idle_ = 0;            // guarded by mutex_; threads waiting for work
};

KeptThreads& kept_threads() {
  // Never destroyed: kept threads may still wait on it while the process ends.
  static auto* threads = new KeptThreads;
  return *threads;
}

}  // namespace

void run_on_kept_threads(size_t count, const std::function<void()>& work,
                         const std::function<void()>& meanwhile) {
  kept_threads().run(count, work, meanwhile);
}

}  // namespace messenger_app::runtime
