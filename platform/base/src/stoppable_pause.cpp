/*
 * Waits on a condition variable that nothing notifies, with a predicate that stays false, so the
 * wait ends only by time or by the stop token.
 */
#include "base/stoppable_pause.h"

#include <condition_variable>
#include <mutex>

namespace base {

bool pause_unless_stopped(std::chrono::milliseconds pause, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  woken.wait_for(lock, stop, pause, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace base
