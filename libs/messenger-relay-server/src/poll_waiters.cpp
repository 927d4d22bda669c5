#include "messenger_relay_server/poll_waiters.h"

#include <algorithm>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>

namespace messenger_relay_server {

namespace {

// A steady timer bound to the io_context's own executor type: boost::asio::steady_timer's
// polymorphic any_io_executor would instantiate its type-erasure machinery here for nothing,
// since every timer runs on the one context.
using SteadyTimer =
    boost::asio::basic_waitable_timer<std::chrono::steady_clock,
                                      boost::asio::wait_traits<std::chrono::steady_clock>,
                                      boost::asio::io_context::executor_type>;

}  // namespace

struct PollWaiters::Timers {
  boost::asio::io_context context{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work =
      boost::asio::make_work_guard(context);
};

// State of one subscription; touched only on the timer thread once it is registered.
struct PollWaiters::Waiter {
  explicit Waiter(boost::asio::io_context& context) : timer(context) {}
  SteadyTimer timer;
  bool woken = false;
  bool waiting = false;
};

PollWaiters::Subscription& PollWaiters::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::exchange(other.owner_, nullptr);
    mailbox_ = std::move(other.mailbox_);
    waiter_ = std::move(other.waiter_);
  }
  return *this;
}

PollWaiters::Subscription::~Subscription() { release(); }

void PollWaiters::Subscription::release() {
  if (owner_ && waiter_) owner_->remove(mailbox_, waiter_.get());
  owner_ = nullptr;
  waiter_.reset();
}

PollWaiters::PollWaiters() : timers_(std::make_shared<Timers>()) {
  // The thread holds the event loop too: it may outlive the registry (see the destructor).
  thread_ = std::jthread([timers = timers_] { timers->context.run(); });
}

PollWaiters::~PollWaiters() {
  timers_->work.reset();
  timers_->context.stop();
  if (thread_.get_id() == std::this_thread::get_id()) {
    // The last holder let go in a wait's callback, on the timer thread itself (a poll that
    // outlived the routes): that thread cannot join itself, so it leaves the callback, finds
    // its loop stopped and ends alone, releasing the loop as it goes.
    thread_.detach();
  } else {
    thread_.join();
  }
}

PollWaiters::Subscription PollWaiters::subscribe(std::string_view mailbox) {
  auto waiter = std::make_shared<Waiter>(timers_->context);
  std::string key(mailbox);
  {
    std::lock_guard lock(mutex_);
    by_mailbox_[key].push_back(waiter);
    ++count_;
  }
  return Subscription(this, std::move(key), std::move(waiter));
}

void PollWaiters::remove(const std::string& mailbox, const Waiter* waiter) {
  std::lock_guard lock(mutex_);
  auto found = by_mailbox_.find(mailbox);
  if (found == by_mailbox_.end()) return;
  auto& list = found->second;
  auto at =
      std::find_if(list.begin(), list.end(), [&](const auto& w) { return w.get() == waiter; });
  if (at == list.end()) return;
  list.erase(at);
  --count_;
  if (list.empty()) by_mailbox_.erase(found);
}

void PollWaiters::wait(const Subscription& subscription,
                       std::chrono::steady_clock::time_point deadline, Done done) {
  auto waiter = subscription.waiter_;
  if (!waiter) return done(false);
  boost::asio::post(timers_->context, [waiter, deadline, done = std::move(done)]() mutable {
    if (waiter->woken) return done(true);
    waiter->waiting = true;
    waiter->timer.expires_at(deadline);
    waiter->timer.async_wait([waiter, done = std::move(done)](boost::system::error_code ec) {
      waiter->waiting = false;
      // Only a wake-up cancels the timer.
      done(ec == boost::asio::error::operation_aborted);
    });
  });
}

void PollWaiters::wake(std::string_view mailbox) {
  std::vector<std::shared_ptr<Waiter>> woken;
  {
    std::lock_guard lock(mutex_);
    auto found = by_mailbox_.find(std::string(mailbox));
    if (found == by_mailbox_.end()) return;
    woken = found->second;
  }
  for (auto& waiter : woken) {
    boost::asio::post(timers_->context, [waiter] {
      waiter->woken = true;
      if (waiter->waiting) waiter->timer.cancel();
    });
  }
}

size_t PollWaiters::size() const {
  std::lock_guard lock(mutex_);
  return count_;
}

}  // namespace messenger_relay_server
