// The sweeper: removes what expired from the store and reclaims free space, once at start-up
// and then an hour after the end of each pass, on a thread of its own. Owned by the start-up;
// the pass holds the store lock for its whole length.
#pragma once

#include <chrono>
#include <thread>

#include "messenger_relay_server/relay_clock.h"
#include "messenger_relay_server/shared_store.h"

namespace messenger_relay_server {

inline constexpr std::chrono::seconds kSweepPeriod{3600};

// One pass: cleanup_expired at the clock's time (the relay's own count while the system clock is
// not trusted, so that a clock set ahead deletes nothing early), then reclaim whatever cleanup
// gave, and that time recorded as the store's newest write. A failing step is reported as one
// "[sweeper]" line and the pass goes on; reclaimed bytes are added to the gc_reclaimed_bytes
// counter. `mass_removal_accepted` as cleanup_expired.
void sweep(SharedStore& store, RelayClock& clock, bool mass_removal_accepted = false);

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
