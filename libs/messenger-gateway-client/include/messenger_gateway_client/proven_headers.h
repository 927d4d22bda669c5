// The proven-header memory of one profile, bound to one anchor block (the network's genesis):
// the floor of the best proven run (its last 1 to 62 headers and the cumulative work to its
// top), the highest verified height, the memo of computed KawPoW results (emptied when it
// reaches 200,000 entries), the proof-of-work pool created at the first batch, the stored
// release-checkpoint audit, and the saved forms "TPH1", "TPH3" and "TPH4".
//
// Shared through std::shared_ptr between the walking task, the pool (through its batches
// only) and status readers; every member is safe from any thread. Three mutexes: `audit` is
// taken before `floor` when both are needed, `memo` is never held with another, and no lock is
// held while a KawPoW check runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_gateway_client/pow_pool.h"
#include "messenger_gateway_client/trusted_anchor.h"
#include "messenger_registration/block_header.h"
#include "messenger_registration/chainproof.h"

namespace messenger_gateway_client {
class GatewayClient;
class GatewayError;
}  // namespace messenger_gateway_client

namespace messenger_gateway_client::proven_headers {

using messenger_registration::headerchain::BlockHeader;
using messenger_registration::headerchain::Hash32;
using pow_pool::PowInput;
using pow_pool::PowOutput;
using u128 = unsigned __int128;

inline constexpr size_t kFloorHeaders = 62;  // 61 for the difficulty window and one to link to
inline constexpr size_t kMemoBound = 200'000;
inline constexpr std::string_view kNotLatest =
    "tip is not the highest header already verified by this profile";

// The last headers of a proven run, oldest first, consecutive and linked.
struct Floor {
  u128 work = 0;  // from the anchor block up to and including the top header
  std::vector<BlockHeader> headers;

  // A "TPH1" record for `anchor`: 1 to 62 headers, each linked to the one before.
  static std::optional<Floor> from_saved(const Hash32& anchor, base::ByteView bytes);
  base::Bytes to_saved(const Hash32& anchor) const;
  const BlockHeader& top() const;
  messenger_registration::chainproof::Anchor anchor() const;

  bool operator==(const Floor&) const = default;
};

enum class CheckpointState : uint8_t { Pending = 0, Verified = 1, Rejected = 2 };
std::string_view display(CheckpointState state);  // "pending", "verified", "rejected"

// A floor of exactly 62 headers ending at a release checkpoint, and what the audit found.
struct CheckpointAudit {
  Floor floor;
  CheckpointState state = CheckpointState::Pending;

  // The "TPH4" record: this audit, then `memory_record` ("TPH3").
  base::Bytes saved(const Hash32& anchor, base::ByteView memory_record) const;
};

// What the network status shows of an audit.
struct CheckpointStatus {
  CheckpointState state = CheckpointState::Pending;
  uint64_t height = 0;  // the memory's floor top, 0 without a floor
  uint64_t target = 0;  // the checkpoint block's height
  // {"state":"pending","height":990,"target":1000}
  std::string to_json() const;
  bool operator==(const CheckpointStatus&) const = default;
};

// The pool's thread count: min(processors, 4), lowered (never raised) by a value of
// TAVRIN_POW_THREADS (decimal, optional '+', surrounding white space; 0 gives 1), then 1..16.
unsigned pow_threads_for(const char* variable, unsigned processors);

using Memo = std::unordered_map<PowInput, PowOutput, pow_pool::PowInputHash>;

// A locked part of the memory, for the segment prover and the checkpoint audit.
template <class T>
struct Guard {
  std::unique_lock<std::mutex> lock;
  T& value;
};

class ProvenHeaders : public std::enable_shared_from_this<ProvenHeaders> {
  struct Private {};

 public:
  static std::shared_ptr<ProvenHeaders> create(const Hash32& anchor);
  static std::shared_ptr<ProvenHeaders> with_pow_threads(
      const Hash32& anchor, unsigned threads,
      messenger_registration::spv::ProofOfWork pow_fn =
          messenger_registration::spv::progpow_at_height);
  // Never fails: bytes that do not pass every check give an empty memory.
  static std::shared_ptr<ProvenHeaders> restore(const Hash32& anchor, base::ByteView saved);
  ProvenHeaders(Private, const Hash32& anchor, unsigned threads,
                messenger_registration::spv::ProofOfWork pow_fn);

  // Merges what another memory of the profile stored meanwhile.
  void retain_saved(base::ByteView saved);
  // The bytes to store, or nothing when nothing is worth storing.
  std::optional<base::Bytes> saved_snapshot() const;
  static base::Bytes saved_snapshot_locked(const Hash32& anchor, const Floor* floor,
                                           uint64_t verified_next);

  // The memoized full KawPoW check (the caller compares mix and target).
  std::optional<PowOutput> pow(uint64_t height, const Hash32& header_hash, uint64_t nonce);
  // `pow` as a proof-of-work function value, for the chain proofs' memoized form; it keeps
  // this memory alive.
  messenger_registration::spv::ProofOfWork memoized_pow();
  // The checks a run from `start` still needs: linked headers only, not in the memo, no repeats.
  std::vector<PowInput> pow_inputs_of(const messenger_registration::chainproof::Anchor& start,
                                      std::span<const BlockHeader> run);
  // The pool, created with `pow_threads` threads at the first call; null when none started.
  const pow_pool::PowPool* pool();
  // Counts results that the pool computed and the caller moved into the memo.
  void count_pool_results(uint64_t computed);

  Guard<Memo> memo_guard();
  Guard<std::optional<Floor>> floor_guard();

  std::optional<uint32_t> floor_height() const;
  // Makes the run (1 to 62 linked headers proven by the caller) the floor when there is none
  // or when `work` is strictly greater than the floor's.
  void raise(std::span<const BlockHeader> run, u128 work);
  // A copy of the floor a walk from `trusted` to `target` may start from.
  std::optional<Floor> start_for(const TrustedAnchor& trusted, uint64_t target) const;
  // Raises the highest verified height (never lowers it).
  void note_verified(uint64_t height);

  std::pair<uint64_t, uint64_t> progress() const;  // (height, target) of the walk in hand
  // Set by the segment prover as it goes; with concurrent proofs the last writer wins.
  void note_progress_height(uint64_t height) { progress_height_.store(height); }
  void note_progress_target(uint64_t target) { progress_target_.store(target); }
  const messenger_registration::spv::ProofOfWork& pow_fn() const { return pow_fn_; }
  uint64_t pow_computed() const { return pow_computed_.load(); }
  uint64_t pow_computed_in_parallel() const { return pow_computed_in_parallel_.load(); }
  std::optional<uint64_t> highest_verified_height() const;
  base::Result<void, std::string_view> require_latest_verified_height(uint64_t tip) const;

  const Hash32& anchor() const { return anchor_; }
  unsigned pow_threads() const { return pow_threads_; }
  const pow_pool::PowWorkers& workers() const { return *workers_; }
  std::optional<CheckpointAudit> audit() const;

  // The audit's state, the floor's top height (0 without a floor) and the checkpoint's height;
  // nothing without an audit.
  std::optional<CheckpointStatus> checkpoint_status() const;
  bool checkpoint_pending() const;
  // One page of at most 8 headers above the floor from `gateway`, audited.
  base::Result<void, GatewayError> audit_checkpoint_step(const GatewayClient& gateway,
                                                         std::stop_token stop = {});
  // Proves a page that starts at the floor's top (the anchor without a floor), raises the floor
  // with it and compares it with the audit's headers and work: Rejected at a difference,
  // Verified at the checkpoint, else still Pending. A no-op once the audit is not pending.
  base::Result<void, GatewayError> audit_checkpoint_headers(std::span<const BlockHeader> page);

 private:
  void install(std::optional<Floor> floor, uint64_t verified_next, uint64_t progress_height);
  void note_verified_next(uint64_t next);

  const Hash32 anchor_;
  const unsigned pow_threads_;
  const messenger_registration::spv::ProofOfWork pow_fn_;
  const std::shared_ptr<pow_pool::PowWorkers> workers_ = std::make_shared<pow_pool::PowWorkers>();

  mutable std::mutex audit_mutex_;  // guards audit_; taken before floor_mutex_
  std::optional<CheckpointAudit> audit_;
  mutable std::mutex floor_mutex_;  // guards floor_
  std::optional<Floor> floor_;
  std::mutex memo_mutex_;  // guards memo_; never held with another lock
  Memo memo_;

  std::once_flag pool_once_;
  std::optional<pow_pool::PowPool> pool_;  // written once under pool_once_

  std::atomic<uint64_t> pow_computed_{0};
  std::atomic<uint64_t> pow_computed_in_parallel_{0};
  std::atomic<uint64_t> progress_height_{0};
  std::atomic<uint64_t> progress_target_{0};
  std::atomic<uint64_t> verified_next_{0};
};

}  // namespace messenger_gateway_client::proven_headers
