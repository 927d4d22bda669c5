// The chain-first walk as the desktop holds it between the core's steps: the plan the core made
// (an opaque handle, whose document, retries and proven headers only the core reads), the proven
// headers it extends as progress readers see them, the chain checks a walk is made with and the
// answer a walk came back with (opaque too: the core settles it). The plan and the answer are
// values shared by their copies; the proven headers are shared with every reader and safe to read
// from any thread while a walk extends them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

namespace messenger_app::face {

// The release-checkpoint audit of a proven-header memory: owed, passed, or found false.
enum class CheckpointState : uint8_t { Pending = 0, Verified = 1, Rejected = 2 };

// "pending", "verified", "rejected", as the network status shows them.
constexpr std::string_view name(CheckpointState state) {
  switch (state) {
    case CheckpointState::Pending:
      return "pending";
    case CheckpointState::Verified:
      return "verified";
    case CheckpointState::Rejected:
      return "rejected";
  }
  return "pending";
}

// What the network status shows of an audit: its state, the memory's floor top (0 without a
// floor) and the checkpoint block's height.
struct CheckpointStatus {
  CheckpointState state = CheckpointState::Pending;
  uint64_t height = 0;
  uint64_t target = 0;
  bool operator==(const CheckpointStatus&) const = default;
};

// A walk's proven-header memory as its readers see it; implemented by the core.
class ProvenHeaders {
 public:
  virtual ~ProvenHeaders() = default;

  // The audit of the memory's floor; nothing without an audit.
  virtual std::optional<CheckpointStatus> checkpoint_status() const = 0;
  // The floor still owes its audit.
  virtual bool checkpoint_pending() const = 0;
  // (height, target) of the walk in hand.
  virtual std::pair<uint64_t, uint64_t> progress() const = 0;
  // The proof-of-work pool's threads and what it computed, alone and in parallel.
  virtual unsigned pow_threads() const = 0;
  virtual uint64_t pow_computed() const = 0;
  virtual uint64_t pow_computed_in_parallel() const = 0;
};

// What a walk checks the chain with: the program's own (the default), or a test's generated chain
// with its own proof-of-work check and network table (made by the core's testing helpers).
struct ChainChecksInside;
class ChainChecks {
 public:
  ChainChecks() = default;
  explicit ChainChecks(std::shared_ptr<const ChainChecksInside> inside)
      : inside_(std::move(inside)) {}
  // None for the program's own.
  const ChainChecksInside* inside() const { return inside_.get(); }

 private:
  std::shared_ptr<const ChainChecksInside> inside_;
};

// One chain-first walk as the core planned it (FirstContact::plan_chain_first_walk), with the
// proven headers it extends; an empty walk plans nothing.
struct ChainFirstPlan;
class ChainFirstWalk {
 public:
  ChainFirstWalk() = default;
  ChainFirstWalk(std::shared_ptr<ChainFirstPlan> plan, std::shared_ptr<ProvenHeaders> headers)
      : headers(std::move(headers)), plan_(std::move(plan)) {}

  ChainFirstPlan* plan() const { return plan_.get(); }

  // The memory the walk extends, for progress readers.
  std::shared_ptr<ProvenHeaders> headers;

 private:
  std::shared_ptr<ChainFirstPlan> plan_;
};

// What a chain-first walk found (the chain handshake's network or its refusal, or the transport's
// refusal to build the walk's client), for FirstContact::settle_chain_first_walk.
struct ChainFirstFinding;
class ChainFirstAnswer {
 public:
  explicit ChainFirstAnswer(std::shared_ptr<const ChainFirstFinding> finding)
      : finding_(std::move(finding)) {}

  const ChainFirstFinding& finding() const { return *finding_; }

 private:
  std::shared_ptr<const ChainFirstFinding> finding_;
};

}  // namespace messenger_app::face
