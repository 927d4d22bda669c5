// The random pause of up to 750 ms that the send arms take before they send, so that the
// moment a message reaches the relays does not give away the moment it was typed. Blocks the
// calling (worker) thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace messenger_app::runtime {

inline constexpr uint64_t kMaxSendJitterMs = 750;

// Where the pause draws its number from and how it sleeps; tests inject both.
struct JitterSource {
  std::function<std::optional<uint64_t>()> random;  // nothing when the source fails
  std::function<void(std::chrono::milliseconds)> sleep;
  // The kernel's random source and a sleep of the calling thread.
  static JitterSource system();
};

// Sleeps (random mod 751) ms: 0 to 750 ms, no sleep for 0 or when the source fails.
void jitter_before_send(const JitterSource& source = JitterSource::system());

}  // namespace messenger_app::runtime
