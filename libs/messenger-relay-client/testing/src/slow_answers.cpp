/*
 * Builds the two answers that deadline tests need: an information record with a chosen storage
 * term, and a route that waits before it replies.
 */
#include "messenger_relay_client/testing/slow_answers.h"

#include "json/codec.h"
#include "messenger_relay_protocol/service.h"

namespace messenger_relay_client::testing {

FakeAnswer info_announcing(uint64_t ttl_secs) {
  messenger_relay_protocol::RelayInfo info;
  info.protocol_version = 3;
  info.max_envelope_bytes = 65'536;
  info.message_ttl_secs = ttl_secs;
  return {200, wire_json::to_json(info)};
}

FakeRelay::Route SlowAnswer::route(FakeAnswer answer, std::chrono::milliseconds after) {
  return [this, answer, after](const SeenRequest&) {
    std::unique_lock lock(mutex_);
    // Waiting releases the mutex, so let_go can get in. The predicate ignores spurious wake-ups
    // and ends the wait at once for requests that arrive after let_go.
    released_.wait_for(lock, after, [this] { return let_go_; });
    return answer;
  };
}

void SlowAnswer::let_go() {
  std::lock_guard lock(mutex_);
  let_go_ = true;
  released_.notify_all();
}

}  // namespace messenger_relay_client::testing
