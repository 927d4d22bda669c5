/*
 * Paces the rootless entry runs, one at a time. may_start claims the run for a profile, and finish
 * gives it back and records the outcome that sets the next wait. These methods take no lock
 * themselves; RootlessEntryRunning locks the entry's mutex when it reports the end of a run.
 */
#include "app_lib/swarm_setup/rootless_entry_gate.h"

#include <limits>

namespace app_lib {
namespace {

constexpr int64_t kPaceSecs = 300;
constexpr int64_t kFirstRetrySecs = 15;
constexpr int64_t kSecondRetrySecs = 60;

int64_t whole_seconds(MonotonicInstant from, MonotonicInstant to) {
  return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

}  // namespace

bool RootlessEntryGate::may_start(const std::filesystem::path& profile, MonotonicInstant now) {
  if (running_) return false;
  if (!profile_ || *profile_ != profile) {
    failures_ = 0;
  } else if (whole_seconds(started_, now) < kPaceSecs) {
    // Within 300 s of the last start, only a first or second failure earns an early retry, 15 s or
    // 60 s after it ended. A third failure, or an outcome that cleared finished_, waits out the
    // 300 s.
    if (!finished_ || (failures_ != 1 && failures_ != 2)) return false;
    const int64_t wait = failures_ == 1 ? kFirstRetrySecs : kSecondRetrySecs;
    if (whole_seconds(*finished_, now) < wait) return false;
  }
  running_ = true;
  finished_.reset();
  profile_ = profile;
  started_ = now;
  return true;
}

void RootlessEntryGate::finish(const std::filesystem::path& profile, RootlessOutcome outcome,
                               MonotonicInstant now) {
  running_ = false;
  progress.reset();
  if (!profile_ || *profile_ != profile) return;
  switch (outcome) {
    case RootlessOutcome::Failed:
      // Stops at the maximum, since wrapping round to 1 or 2 would bring the quick retries back.
      if (failures_ != std::numeric_limits<uint32_t>::max()) ++failures_;
      finished_ = now;
      break;
    case RootlessOutcome::Settled:
      failures_ = 0;
      finished_.reset();
      break;
    case RootlessOutcome::Untouched:
      finished_.reset();
      break;
    // With no profile remembered, the next may_start passes at once.
    case RootlessOutcome::Forget:
      profile_.reset();
      failures_ = 0;
      finished_.reset();
      break;
  }
}

void RootlessEntryGate::forget_unless_running() {
  if (running_) return;
  profile_.reset();
  failures_ = 0;
  finished_.reset();
}

RootlessEntry& rootless_entry_gate() {
  // Never deleted, so a guard that ends during program exit still finds its mutex.
  static RootlessEntry* entry = new RootlessEntry;
  return *entry;
}

RootlessEntryRunning::RootlessEntryRunning(RootlessEntry& entry, std::filesystem::path profile)
    : entry_(&entry), profile_(std::move(profile)) {}

// The source's entry_ becomes null, so only one guard reports the run's end.
RootlessEntryRunning::RootlessEntryRunning(RootlessEntryRunning&& other) noexcept
    : outcome(other.outcome), entry_(std::exchange(other.entry_, nullptr)),
      profile_(std::move(other.profile_)) {}

RootlessEntryRunning::~RootlessEntryRunning() {
  if (!entry_) return;
  std::lock_guard lock(entry_->mutex);
  entry_->gate.finish(profile_, outcome, entry_->clock());
}

}  // namespace app_lib
