// The relays that gave no answer at all during one attempt (a group send, a round of polls): a
// relay that took a request and said nothing until the transport's stall time-out is asked
// nothing more in the same attempt, so that a relay cut off costs the attempt one short wait
// rather than one for every request to it. Lives for the attempt; any thread.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace messenger_app::messaging {

class SilentRelays {
 public:
  bool contains(std::string_view base) const {
    std::lock_guard lock(mutex_);
    return bases_.find(base) != bases_.end();
  }
  void add(std::string_view base) {
    std::lock_guard lock(mutex_);
    bases_.emplace(base);
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> bases_;  // guarded by mutex_
};

}  // namespace messenger_app::messaging
