#include "messenger_app/runtime/cancellation.h"

namespace messenger_app::runtime {

void CancellationFlags::raise_stop() {
  stop_.store(true);
  cancel_.store(true);
  stop_running_race_if_due();
}

void CancellationFlags::request_wipe(uint8_t mask) {
  wipe_mask_.fetch_or(mask);
  cancel_.store(true);
  stop_running_race_if_due();
}

void CancellationFlags::finish_wipe() {
  wipe_mask_.store(0);
  cancel_.store(false);
}

bool CancellationFlags::wipe_due(uint8_t scope) const {
  return cancel_.load() && (scope & wipe_mask_.load()) != 0;
}

bool CancellationFlags::cancellation_due(uint8_t scope) const {
  if (scope == kScopeNone) return false;
  return stop_.load() || wipe_due(scope);
}

// The flags were written before the lock is taken, and a race registers before it checks them,
// so a request is either seen by the race's own check or finds the race registered here.
void CancellationFlags::stop_running_race_if_due() {
  std::lock_guard lock(race_mutex_);
  if (running_ && cancellation_due(running_scope_)) running_->request_stop();
}

RaceWatch::RaceWatch(CancellationFlags& flags, uint8_t scope) : flags_(flags), scope_(scope) {
  {
    std::lock_guard lock(flags_.race_mutex_);
    flags_.running_ = &source_;
    flags_.running_scope_ = scope_;
  }
  if (flags_.cancellation_due(scope_)) source_.request_stop();
}

bool RaceWatch::finish() {
  if (registered_) {
    std::lock_guard lock(flags_.race_mutex_);
    flags_.running_ = nullptr;
    registered_ = false;
  }
  return source_.stop_requested() || flags_.cancellation_due(scope_);
}

RaceWatch::~RaceWatch() { finish(); }

}  // namespace messenger_app::runtime
