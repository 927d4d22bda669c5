#include "messenger_relay_server/sweeper.h"

#include "base/log.h"
#include "base/stoppable_pause.h"
#include "messenger_relay_server/counters.h"
#include "messenger_relay_server/env.h"

namespace messenger_relay_server {

void sweep(SharedStore& store) {
  auto now = int64_t(now_secs());
  store.locked([&](RelayStore& s) {
    if (auto cleaned = s.cleanup_expired(now); !cleaned) {
      base::diag("sweeper",
                 "cleanup_expired failed: " + messenger_relay_store::display(cleaned.error()));
    }
    if (auto reclaimed = s.reclaim(); reclaimed) {
      counters().gc_reclaimed_bytes.fetch_add(*reclaimed);
    } else {
      base::diag("sweeper", "reclaim failed: " + messenger_relay_store::display(reclaimed.error()));
    }
  });
}

Sweeper::Sweeper(StoreHandle store, std::chrono::milliseconds period)
    : thread_([store = std::move(store), period](std::stop_token stop) {
        do {
          sweep(*store);
        } while (base::pause_unless_stopped(period, stop));
      }) {}

}  // namespace messenger_relay_server
