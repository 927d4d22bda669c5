/*
 * Maps eight random bytes onto a whole number of seconds between kPollMinSecs and kPollMaxSecs.
 */
#include "messenger_app/cover/poll_jitter.h"

#include <array>
#include <cstring>

#include "core_crypto/random.h"

namespace messenger_app::cover {

uint64_t poll_secs_of(uint64_t draw) {
  // The + 1 makes the maximum itself reachable.
  return kPollMinSecs + draw % (kPollMaxSecs - kPollMinSecs + 1);
}

uint64_t jittered_poll_secs() {
  std::array<uint8_t, 8> bytes;
  core_crypto::random::generate_random_bytes(bytes);
  uint64_t value;
  std::memcpy(&value, bytes.data(), sizeof value);
  return poll_secs_of(value);
}

}  // namespace messenger_app::cover
