/*
 * Gives the time that expiry goes by, from a wall clock reading and a boot clock reading. While
 * the wall clock is trusted, each reading moves the base pair forward; after a step beyond the
 * tolerance, time is counted from the last base until confirm accepts the wall clock again. One
 * mutex guards this state, and now_locked must be called with it held.
 */
#include "messenger_relay_server/relay_clock.h"

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "base/log.h"
#include "messenger_relay_server/console_lines.h"
#include "messenger_relay_server/env.h"

namespace messenger_relay_server {

int64_t RelayClock::system_secs() { return int64_t(now_secs()); }

// CLOCK_BOOTTIME also counts time spent suspended, and setting the system clock does not move it.
int64_t RelayClock::boot_secs() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return int64_t(now.tv_sec);
}

RelayClock::RelayClock(Reading wall, Reading boot)
    : wall_(std::move(wall)), boot_(std::move(boot)), base_time_(wall_()), base_boot_(boot_()) {}

void RelayClock::count_from(int64_t trusted) {
  std::lock_guard lock(mutex_);
  base_time_ = trusted;
  base_boot_ = boot_();
  trusted_ = false;
}

int64_t RelayClock::now_locked() {
  const int64_t wall = wall_(), boot = boot_();
  // With base time 1000 taken at boot second 50, boot second 80 counts as 1030, whatever the wall
  // clock shows.
  const int64_t counted = base_time_ + (boot - base_boot_);
  if (!trusted_) return counted;
  if (std::abs(wall - counted) > kClockStepTolerance) {
    trusted_ = false;
    base::diag("relay-clock",
               "the system clock moved " + std::to_string(wall - counted) +
                   " s against the time the relay has run; expiry goes by the time the relay "
                   "counts itself until the clock is confirmed (by the chain tip, or by "
                   "TAVRIN_RELAY_ALLOW_CLOCK_JUMP=1 at a start)");
    return counted;
  }
  // Kept up with the clock, so that the small steps and slews of NTP are taken in.
  base_time_ = wall;
  base_boot_ = boot;
  return wall;
}

int64_t RelayClock::now() {
  std::lock_guard lock(mutex_);
  return now_locked();
}

int64_t RelayClock::arrival() {
  std::lock_guard lock(mutex_);
  const int64_t counted = now_locked();
  // Differs from now() only while the wall clock is distrusted and runs ahead of the counted time.
  return std::max(counted, wall_());
}

bool RelayClock::trusted() {
  std::lock_guard lock(mutex_);
  (void)now_locked();
  return trusted_;
}

// Runs the step test first, so a jump since the last reading is noticed before trust is reported.
bool RelayClock::confirm(int64_t reference) {
  std::lock_guard lock(mutex_);
  (void)now_locked();
  if (trusted_) return true;
  const int64_t wall = wall_();
  if (wall > reference + kChainTimeAfterSlack || wall < reference - kChainTimeBeforeSlack)
    return false;
  trusted_ = true;
  base_time_ = wall;
  base_boot_ = boot_();
  detail::note_line("Tavrin relay: the system clock agrees with the chain tip's time; expiry "
                    "goes by it again");
  return true;
}

RelayClock& relay_clock() {
  static RelayClock clock;
  return clock;
}

}  // namespace messenger_relay_server
