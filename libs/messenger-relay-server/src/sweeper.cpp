/*
 * Runs the store's periodic cleanup on a thread of its own. Each pass removes expired data, notes
 * the time and reclaims space under one hold of the store lock, so other users of the store wait
 * meanwhile.
 */
#include "messenger_relay_server/sweeper.h"

#include "base/log.h"
#include "base/stoppable_pause.h"
#include "messenger_relay_server/counters.h"

namespace messenger_relay_server {

void sweep(SharedStore& store, RelayClock& clock, bool mass_removal_accepted) {
  const int64_t now = clock.now();
  store.locked([&](RelayStore& s) {
    // A failed cleanup is only logged; the remaining steps still run and the next pass tries
    // again.
    if (auto cleaned = s.cleanup_expired(now, mass_removal_accepted); !cleaned) {
      base::diag("sweeper",
                 "cleanup_expired failed: " + messenger_relay_store::display(cleaned.error()));
    }
    // A relay that nobody writes to still runs: the next start holds the clock against this.
    (void)s.note_write_time(now);
    if (auto reclaimed = s.reclaim(); reclaimed) {
      counters().gc_reclaimed_bytes.fetch_add(*reclaimed);
    } else {
      base::diag("sweeper", "reclaim failed: " + messenger_relay_store::display(reclaimed.error()));
    }
  });
}

Sweeper::Sweeper(StoreHandle store, std::chrono::milliseconds period, bool mass_removal_accepted)
    : thread_([store = std::move(store), period, mass_removal_accepted](std::stop_token stop) {
        // The first pass runs at once, before any pause.
        do {
          sweep(*store, relay_clock(), mass_removal_accepted);
        } while (base::pause_unless_stopped(period, stop));
      }) {}

}  // namespace messenger_relay_server
