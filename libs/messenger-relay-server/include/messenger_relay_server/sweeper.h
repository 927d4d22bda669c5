// The sweeper: removes what expired from the store and reclaims free space, once at start-up
// and then an hour after the end of each pass, on a thread of its own. Owned by the start-up;
// the pass holds the store lock for its whole length.
#pragma once

#include <chrono>
#include <thread>

#include "messenger_relay_server/shared_store.h"

namespace messenger_relay_server {

inline constexpr std::chrono::seconds kSweepPeriod{3600};

// One pass: cleanup_expired at the current time, then reclaim whatever cleanup gave. A failing
// step is reported as one "[sweeper]" line and the pass goes on; reclaimed bytes are added to
// the gc_reclaimed_bytes counter.
void sweep(SharedStore& store);

class Sweeper {
 public:
  Sweeper(StoreHandle store, std::chrono::milliseconds period = kSweepPeriod);
  // Stops the waiting between passes; a pass under way is finished first.
  ~Sweeper() = default;

 private:
  std::jthread thread_;
};

}  // namespace messenger_relay_server
