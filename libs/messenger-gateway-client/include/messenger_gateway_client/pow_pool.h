// The proof-of-work pool: a few dedicated threads ("kawpow-walk-0" upward, one channel each)
// that run a proof-of-work function over a batch of inputs and hand back one result slot per
// input, in input order. It knows nothing of headers. The submitter blocks in
// `BatchWait::take` with a stop token; stopping or dropping the wait cancels the batch, and
// each worker then finishes at most the input in hand. Worker threads are detached and end
// once the pool is dropped and the batch in hand is done.
//
// `PowPool` and `BatchWait` are used from the submitting thread; `PowWorkers` is shared with
// every worker and read from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "messenger_registration/spv_pow.h"

namespace messenger_gateway_client::pow_pool {

using messenger_registration::headerchain::Hash32;
using messenger_registration::spv::PowOutput;
using messenger_registration::spv::ProofOfWork;

// One check: also the key of the proven-header memory's memo.
struct PowInput {
  Hash32 header_hash{};  // internal order
  uint64_t height = 0;
  uint64_t nonce = 0;

  bool operator==(const PowInput&) const = default;
};

struct PowInputHash {
  size_t operator()(const PowInput& input) const;
};

// The result cell of one input: pending (never computed), or computed with the function's
// answer (which may be nothing).
struct Slot {
  enum class State { Pending, Computed };
  State state = State::Pending;
  std::optional<PowOutput> output;

  bool operator==(const Slot&) const = default;
};

using BatchResult = std::vector<std::pair<PowInput, Slot>>;

// Gauges shared by a memory and its workers.
struct PowWorkers {
  std::atomic<uint64_t> live{0};         // worker threads running
  std::atomic<uint64_t> in_progress{0};  // checks being computed now
  std::atomic<uint64_t> done{0};         // checks computed, ever
};

namespace detail {
struct Batch;
struct Channel;
}  // namespace detail

class BatchWait {
 public:
  explicit BatchWait(std::shared_ptr<detail::Batch> batch);
  BatchWait(BatchWait&&) noexcept = default;
  BatchWait& operator=(BatchWait&&) noexcept = delete;
  ~BatchWait();  // cancels a batch that was not taken

  // Blocks until every worker has let go of the batch, then answers each input with its slot,
  // in input order; nothing (and the batch cancelled) when `stop` is requested first.
  std::optional<BatchResult> take(std::stop_token stop);

 private:
  std::shared_ptr<detail::Batch> batch_;
};

class PowPool {
 public:
  // Starts up to `threads` workers; nothing when none started.
  static std::optional<PowPool> spawn(unsigned threads, std::shared_ptr<PowWorkers> workers);
  PowPool(PowPool&&) noexcept = default;
  PowPool& operator=(PowPool&&) noexcept = default;
  ~PowPool();

  // Shares the batch with the first min(inputs, workers) workers; never blocks.
  BatchWait submit(ProofOfWork pow, std::vector<PowInput> inputs) const;
  size_t threads() const { return channels_.size(); }

 private:
  PowPool() = default;
  std::vector<std::shared_ptr<detail::Channel>> channels_;
};

}  // namespace messenger_gateway_client::pow_pool
