// The gate of the background chain-first entry: at most one entry in the whole process, and for
// one profile at most one every 300 seconds, except quick retries after failures to reach the
// network (15 s after the first, 60 s after the second). A started entry carries a guard that
// books how it ended, also when it ends by unwinding. The gate is process-wide state under its
// own mutex; its monotonic clock can be replaced for tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "messenger_app/face/chain_walk.h"

namespace app_lib {

using MonotonicInstant = std::chrono::steady_clock::time_point;
using MonotonicClock = std::function<MonotonicInstant()>;

// How an entry ended, as the gate books it.
enum class RootlessOutcome : uint8_t {
  Failed = 0,     // the network was not reached: a quick retry may follow
  Settled = 1,    // the walk's answer was settled
  Untouched = 2,  // no verdict: the failure count stays
  Forget = 3,     // the profile went away or the answer no longer applied: start afresh
};

// Profiles are compared as paths, component by component.
class RootlessEntryGate {
 public:
  // With the gate's mutex held. True when an entry may start for `profile` at `now`; the gate
  // is then marked running for it.
  bool may_start(const std::filesystem::path& profile, MonotonicInstant now);
  // With the gate's mutex held: the end of the run for `profile`; only the running mark and the
  // progress change when another profile started last.
  void finish(const std::filesystem::path& profile, RootlessOutcome outcome, MonotonicInstant now);
  // With the gate's mutex held: forgets the profile (the next start is allowed at once) unless an
  // entry runs.
  void forget_unless_running();

  bool running() const { return running_; }
  uint32_t failures() const { return failures_; }
  // The profile whose entry started last, until the gate forgets it.
  const std::optional<std::filesystem::path>& profile() const { return profile_; }

  // The proven headers of the running entry's walk, for progress readers; none while idle.
  std::shared_ptr<messenger_app::face::ProvenHeaders> progress;

 private:
  std::optional<std::filesystem::path> profile_;
  MonotonicInstant started_{};
  std::optional<MonotonicInstant> finished_;  // when the last run failed
  uint32_t failures_ = 0;                     // in a row, saturating
  bool running_ = false;
};

// The process's gate, its mutex and the clock its users read.
struct RootlessEntry {
  std::mutex mutex;
  RootlessEntryGate gate;  // guarded by mutex
  MonotonicClock clock = [] { return std::chrono::steady_clock::now(); };
};

// The one of the process.
RootlessEntry& rootless_entry_gate();

// Carried by a started entry (after may_start said yes). Its end locks the gate's mutex and
// books `outcome` for its profile at the clock's instant; the caller must not hold that mutex
// then. Moving hands the booking over.
class RootlessEntryRunning {
 public:
  RootlessEntryRunning(RootlessEntry& entry, std::filesystem::path profile);
  RootlessEntryRunning(RootlessEntryRunning&& other) noexcept;
  RootlessEntryRunning& operator=(RootlessEntryRunning&&) = delete;
  ~RootlessEntryRunning();

  const std::filesystem::path& profile() const { return profile_; }
  RootlessOutcome outcome = RootlessOutcome::Untouched;

 private:
  RootlessEntry* entry_;  // none once moved from
  std::filesystem::path profile_;
};

}  // namespace app_lib
