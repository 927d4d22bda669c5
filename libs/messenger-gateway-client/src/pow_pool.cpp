#include "messenger_gateway_client/pow_pool.h"

#include <pthread.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace messenger_gateway_client::pow_pool {

size_t PowInputHash::operator()(const PowInput& input) const {
  // The header hash is already a digest; fold in height and nonce.
  uint64_t word;
  std::memcpy(&word, input.header_hash.data(), 8);
  return static_cast<size_t>(word ^ (input.height * 0x9e3779b97f4a7c15ull) ^
                             (input.nonce * 0xc2b2ae3d27d4eb4full));
}

namespace detail {

// Shared by the submitter and the workers holding it; freed when the last one lets go.
struct Batch {
  std::vector<PowInput> inputs;
  ProofOfWork pow;
  std::atomic<size_t> next{0};
  std::mutex slots_mutex;  // guards slots
  std::vector<Slot> slots;
  std::atomic<size_t> remaining{0};  // workers still holding the batch
  std::mutex waker_mutex;            // taken to wake the submitter without a lost wake-up
  std::condition_variable_any waker;
  std::atomic<bool> cancelled{false};
};

// A worker's hold on a batch; letting go reports the worker done with it.
class Share {
 public:
  explicit Share(std::shared_ptr<detail::Batch> batch) : batch_(std::move(batch)) {}
  Share(Share&& other) noexcept = default;
  Share& operator=(Share&&) = delete;
  ~Share() {
    if (!batch_) return;
    if (batch_->remaining.fetch_sub(1) == 1) {
      std::lock_guard lock(batch_->waker_mutex);
      batch_->waker.notify_all();
    }
  }
  detail::Batch& batch() const { return *batch_; }

 private:
  std::shared_ptr<detail::Batch> batch_;
};

// One worker's queue of shares; its mutex guards every member.
struct Channel {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Share> queue;
  bool senders_gone = false;   // the pool was dropped
  bool receiver_gone = false;  // the worker ended

  bool send(Share&& share) {
    std::lock_guard lock(mutex);
    if (receiver_gone) return false;  // the share is let go by the caller
    queue.push_back(std::move(share));
    ready.notify_one();
    return true;
  }
  std::optional<Share> receive() {
    std::unique_lock lock(mutex);
    ready.wait(lock, [&] { return !queue.empty() || senders_gone; });
    if (queue.empty()) return std::nullopt;
    Share share = std::move(queue.front());
    queue.pop_front();
    return share;
  }
  void close_senders() {
    std::lock_guard lock(mutex);
    senders_gone = true;
    ready.notify_one();
  }
  void close_receiver() {
    std::deque<Share> left;
    {
      std::lock_guard lock(mutex);
      receiver_gone = true;
      left.swap(queue);
    }
  }  // shares still queued are let go here, outside the lock
};

}  // namespace detail

namespace {

struct InProgress {
  explicit InProgress(PowWorkers& w) : workers(w) { ++workers.in_progress; }
  ~InProgress() { --workers.in_progress; }
  PowWorkers& workers;
};

void run_share(const detail::Share& share, PowWorkers& workers) {
  detail::Batch& batch = share.batch();
  while (!batch.cancelled.load()) {
    const size_t k = batch.next.fetch_add(1);
    if (k >= batch.inputs.size()) break;
    std::optional<PowOutput> output;
    {
      InProgress counting(workers);
      const PowInput& input = batch.inputs[k];
      output = batch.pow(input.height, input.header_hash, input.nonce);
    }
    ++workers.done;
    std::lock_guard lock(batch.slots_mutex);
    batch.slots[k] = {Slot::State::Computed, output};
  }
}

void worker_loop(std::shared_ptr<detail::Channel> channel, std::shared_ptr<PowWorkers> workers) {
  try {
    while (auto share = channel->receive()) run_share(*share, *workers);
  } catch (...) {
    // A function that throws ends the worker; the share in hand was let go as the stack
    // unwound, and the slots it had not filled stay pending.
  }
  channel->close_receiver();
  --workers->live;
}

}  // namespace

BatchWait::BatchWait(std::shared_ptr<detail::Batch> batch) : batch_(std::move(batch)) {}

BatchWait::~BatchWait() {
  if (batch_) batch_->cancelled = true;
}

std::optional<BatchResult> BatchWait::take(std::stop_token stop) {
  detail::Batch& batch = *batch_;
  {
    std::unique_lock lock(batch.waker_mutex);
    if (!batch.waker.wait(lock, stop, [&] { return batch.remaining.load() == 0; })) {
      batch.cancelled = true;
      return std::nullopt;
    }
  }
  std::vector<Slot> slots;
  {
    std::lock_guard lock(batch.slots_mutex);
    slots.swap(batch.slots);
  }
  BatchResult out;
  out.reserve(slots.size());
  for (size_t i = 0; i < slots.size(); ++i) out.emplace_back(batch.inputs[i], std::move(slots[i]));
  batch_.reset();
  return out;
}

std::optional<PowPool> PowPool::spawn(unsigned threads, std::shared_ptr<PowWorkers> workers) {
  PowPool pool;
  for (unsigned i = 0; i < threads; ++i) {
    auto channel = std::make_shared<detail::Channel>();
    try {
      std::thread thread(worker_loop, channel, workers);
      const std::string name = "kawpow-walk-" + std::to_string(i);
      pthread_setname_np(thread.native_handle(), name.c_str());
      thread.detach();
    } catch (const std::system_error&) {
      break;  // the threads started so far form the pool
    }
    ++workers->live;
    pool.channels_.push_back(std::move(channel));
  }
  if (pool.channels_.empty()) return std::nullopt;
  return pool;
}

PowPool::~PowPool() {
  for (auto& channel : channels_) channel->close_senders();
}

BatchWait PowPool::submit(ProofOfWork pow, std::vector<PowInput> inputs) const {
  auto batch = std::make_shared<detail::Batch>();
  batch->slots.resize(inputs.size());
  batch->inputs = std::move(inputs);
  batch->pow = std::move(pow);
  const size_t sharing = std::min(batch->inputs.size(), channels_.size());
  batch->remaining = sharing;
  for (size_t i = 0; i < sharing; ++i) {
    detail::Share share(batch);
    channels_[i]->send(std::move(share));  // one that cannot be sent is let go right here
  }
  return BatchWait(std::move(batch));
}

}  // namespace messenger_gateway_client::pow_pool
