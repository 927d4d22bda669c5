#include "messenger_relay_server/sweeper.h"

#include <time.h>

#include <cstdlib>

#include "base/log.h"
#include "base/stoppable_pause.h"
#include "messenger_relay_server/counters.h"
#include "messenger_relay_server/env.h"
#include "messenger_relay_server/store_opening.h"

namespace messenger_relay_server {

int64_t ClockWatch::boot_secs() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return int64_t(now.tv_sec);
}

ClockWatch::Reading ClockWatch::default_wall() {
  return [] { return int64_t(now_secs()); };
}

ClockWatch::ClockWatch(Reading wall, Reading boot)
    : wall_(std::move(wall)), boot_(std::move(boot)), offset_(wall_() - boot_()) {}

std::optional<int64_t> ClockWatch::now() {
  const int64_t wall = wall_();
  if (!jumped_ && std::abs(wall - boot_() - offset_) > kClockBehindTolerance) {
    jumped_ = true;
    base::diag("sweeper",
               "the system clock moved " + std::to_string(wall - boot_() - offset_) +
                   " s against the time the relay has run; sweeps delete nothing more until the "
                   "relay restarts and holds the clock against the store again");
  }
  if (jumped_) return std::nullopt;
  return wall;
}

void sweep(SharedStore& store, ClockWatch& clock, bool mass_removal_accepted) {
  const std::optional<int64_t> now = clock.now();
  store.locked([&](RelayStore& s) {
    if (now) {
      if (auto cleaned = s.cleanup_expired(*now, mass_removal_accepted); !cleaned) {
        base::diag("sweeper",
                   "cleanup_expired failed: " + messenger_relay_store::display(cleaned.error()));
      }
      // A relay that nobody writes to still runs: the next start holds the clock against this.
      (void)s.note_write_time(*now);
    }
    if (auto reclaimed = s.reclaim(); reclaimed) {
      counters().gc_reclaimed_bytes.fetch_add(*reclaimed);
    } else {
      base::diag("sweeper", "reclaim failed: " + messenger_relay_store::display(reclaimed.error()));
    }
  });
}

Sweeper::Sweeper(StoreHandle store, std::chrono::milliseconds period, bool mass_removal_accepted)
    : thread_([store = std::move(store), period, mass_removal_accepted](std::stop_token stop) {
        ClockWatch clock;
        do {
          sweep(*store, clock, mass_removal_accepted);
        } while (base::pause_unless_stopped(period, stop));
      }) {}

}  // namespace messenger_relay_server
