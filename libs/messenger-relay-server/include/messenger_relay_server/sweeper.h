// The sweeper: removes what expired from the store and reclaims free space, once at start-up
// and then an hour after the end of each pass, on a thread of its own. Owned by the start-up;
// the pass holds the store lock for its whole length.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>

#include "messenger_relay_server/shared_store.h"

namespace messenger_relay_server {

inline constexpr std::chrono::seconds kSweepPeriod{3600};

// Tells a system clock that jumped while the relay ran from time that passed: the clock is read
// against the boot clock, which counts suspended time too and is never set. Once the two part by
// more than kClockBehindTolerance the clock counts as jumped for the rest of the run: start-up
// holds it against the store again at the next start. Used by one thread.
class ClockWatch {
 public:
  using Reading = std::function<int64_t()>;
  // The system clock (now_secs) and the boot clock (CLOCK_BOOTTIME), in seconds.
  static int64_t boot_secs();
  explicit ClockWatch(Reading wall = default_wall(), Reading boot = boot_secs);

  // The system clock's reading while it keeps step with the boot clock; nothing once it has not.
  std::optional<int64_t> now();

 private:
  static Reading default_wall();

  Reading wall_;
  Reading boot_;
  int64_t offset_;  // wall minus boot at the start
  bool jumped_ = false;
};

// One pass: cleanup_expired at the watch's time, then reclaim whatever cleanup gave, and the time
// recorded as the store's newest write. A failing step is reported as one "[sweeper]" line and
// the pass goes on; reclaimed bytes are added to the gc_reclaimed_bytes counter. After the clock
// jumped the pass deletes nothing and says so once. `mass_removal_accepted` as cleanup_expired.
void sweep(SharedStore& store, ClockWatch& clock, bool mass_removal_accepted = false);

class Sweeper {
 public:
  explicit Sweeper(StoreHandle store, std::chrono::milliseconds period = kSweepPeriod,
                   bool mass_removal_accepted = false);
  // Stops the waiting between passes; a pass under way is finished first.
  ~Sweeper() = default;

 private:
  std::jthread thread_;
};

}  // namespace messenger_relay_server
