// An unbounded channel between threads: many senders, one receiver. The channel is
// disconnected for the receiver once every sender is gone (or a sender closed it) and what was
// sent before has been received; a send fails once the receiver is gone. Senders are copied,
// one per posting thread; the queue is under one mutex with a condition variable for the
// receiver's waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace messenger_app::runtime {

// Why a receive gave nothing.
enum class RecvEnd { Empty, Disconnected };

namespace channel_detail {

template <class T>
struct Shared {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;         // guarded by mutex
  size_t senders = 0;          // guarded by mutex
  bool closed = false;         // guarded by mutex: no further sends are taken
  bool receiver_gone = false;  // guarded by mutex
};

}  // namespace channel_detail

template <class T>
class Sender;
template <class T>
class Receiver;
// A new channel: its first sender and its receiver.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel();

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : shared_(other.shared_) { attach(); }
  Sender& operator=(const Sender& other) {
    if (this != &other) {
      detach();
      shared_ = other.shared_;
      attach();
    }
    return *this;
  }
  Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      detach();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  ~Sender() { detach(); }

  // Hands `value` over; false (and the value is dropped) when the receiver is gone or the
  // channel was closed.
  bool send(T value) const {
    if (!shared_) return false;
    {
      std::lock_guard lock(shared_->mutex);
      if (shared_->receiver_gone || shared_->closed) return false;
      shared_->queue.push_back(std::move(value));
    }
    shared_->ready.notify_one();
    return true;
  }
  // Takes no more sends from any sender; the receiver still gets what was sent before.
  void close() const {
    if (!shared_) return;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->closed = true;
    }
    shared_->ready.notify_all();
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();
  explicit Sender(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {
    attach();
  }
  void attach() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    ++shared_->senders;
  }
  void detach() {
    if (!shared_) return;
    bool last;
    {
      std::lock_guard lock(shared_->mutex);
      last = --shared_->senders == 0;
    }
    if (last) shared_->ready.notify_all();
    shared_.reset();
  }

  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      leave();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  ~Receiver() { leave(); }

  // The next value without waiting; Empty or Disconnected when there is none.
  std::variant<T, RecvEnd> try_recv() {
    std::lock_guard lock(shared_->mutex);
    return take();
  }
  // Waits up to `limit` for the next value; Empty when the time passed first.
  std::variant<T, RecvEnd> recv_for(std::chrono::steady_clock::duration limit) {
    std::unique_lock lock(shared_->mutex);
    shared_->ready.wait_for(lock, limit, [&] { return has_or_ended(); });
    return take();
  }
  // Waits for the next value; nothing once the channel is disconnected and drained.
  std::optional<T> recv() {
    std::unique_lock lock(shared_->mutex);
    shared_->ready.wait(lock, [&] { return has_or_ended(); });
    auto got = take();
    if (auto* value = std::get_if<T>(&got)) return std::move(*value);
    return std::nullopt;
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();
  explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> shared)
      : shared_(std::move(shared)) {}

  bool ended() const { return shared_->senders == 0 || shared_->closed; }
  bool has_or_ended() const { return !shared_->queue.empty() || ended(); }
  std::variant<T, RecvEnd> take() {
    if (shared_->queue.empty()) return ended() ? RecvEnd::Disconnected : RecvEnd::Empty;
    T value = std::move(shared_->queue.front());
    shared_->queue.pop_front();
    return value;
  }
  // Drops what is queued (outside the lock) and refuses later sends.
  void leave() {
    if (!shared_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->receiver_gone = true;
      dropped.swap(shared_->queue);
    }
    shared_.reset();
  }

  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto shared = std::make_shared<channel_detail::Shared<T>>();
  return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace messenger_app::runtime
