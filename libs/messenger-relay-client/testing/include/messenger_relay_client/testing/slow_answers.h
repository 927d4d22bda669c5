// Answers for stand-in relays in tests: a relay information record announcing a storage term,
// and a route that holds its answer for a while, to show what a deadline does with a late
// relay. Linked by tests only; SlowAnswer is guarded by its own mutex.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "messenger_relay_client/testing/fake_relay.h"

namespace messenger_relay_client::testing {

// A protocol-3 information record with that message_ttl_secs.
FakeAnswer info_announcing(uint64_t ttl_secs);

// Holds a relay's answer until `after` has passed or the test lets it go; let_go before the
// object dies so that no server thread still waits on it.
class SlowAnswer {
 public:
  FakeRelay::Route route(FakeAnswer answer, std::chrono::milliseconds after);
  void let_go();

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool let_go_ = false;  // guarded by mutex_
};

}  // namespace messenger_relay_client::testing
