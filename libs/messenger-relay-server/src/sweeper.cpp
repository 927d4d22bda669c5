#include "messenger_relay_server/sweeper.h"

#include <condition_variable>
#include <mutex>

#include "base/log.h"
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
        std::mutex mutex;
        std::condition_variable_any wake;
        while (!stop.stop_requested()) {
          sweep(*store);
          std::unique_lock lock(mutex);
          wake.wait_for(lock, stop, period, [] { return false; });
        }
      }) {}

}  // namespace messenger_relay_server
