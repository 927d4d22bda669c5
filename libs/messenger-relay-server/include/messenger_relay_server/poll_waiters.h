// PollWaiters: the long polls waiting for mail, registered per mailbox, so that a stored
// envelope wakes only the polls of its own mailbox. Shared by the mail routes and the polls in
// flight, and outlives every subscription; any thread may subscribe, wake or wait, and every
// wait ends on the registry's own timer thread, which may also be where it is destroyed.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace messenger_relay_server {

class PollWaiters {
 public:
  struct Waiter;

  // A place in the mailbox's queue of waiters, taken before the poll queries the store so that
  // an envelope stored after the query still reaches it. Leaving the scope gives it up.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&& other) noexcept = default;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription();

   private:
    friend class PollWaiters;
    Subscription(PollWaiters* owner, std::string mailbox, std::shared_ptr<Waiter> waiter)
        : owner_(owner), mailbox_(std::move(mailbox)), waiter_(std::move(waiter)) {}
    void release();

    PollWaiters* owner_ = nullptr;
    std::string mailbox_;
    std::shared_ptr<Waiter> waiter_;
  };

  // `woken` is true for a wake-up of the mailbox, false at the deadline.
  using Done = std::function<void(bool woken)>;

  PollWaiters();
  // Waits still pending end without calling back.
  ~PollWaiters();
  PollWaiters(const PollWaiters&) = delete;
  PollWaiters& operator=(const PollWaiters&) = delete;

  Subscription subscribe(std::string_view mailbox);

  // Calls `done` on the timer thread once: at once when the subscription was woken since it was
  // taken, else at the first wake-up or at `deadline`. Once per subscription.
  void wait(const Subscription& subscription, std::chrono::steady_clock::time_point deadline,
            Done done);

  // Wakes every subscription of the mailbox taken so far; others are not touched.
  void wake(std::string_view mailbox);

  // Subscriptions held now, over all mailboxes.
  size_t size() const;

 private:
  struct Timers;  // the timer thread's event loop

  void remove(const std::string& mailbox, const Waiter* waiter);

  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::vector<std::shared_ptr<Waiter>>> by_mailbox_;  // mutex_
  size_t count_ = 0;                                                                  // mutex_
  std::jthread thread_;
  // Last, so that waits dropped with it still find the map above when they let go. Shared with
  // the timer thread, which keeps it until its loop has ended.
  std::shared_ptr<Timers> timers_;
};

}  // namespace messenger_relay_server
