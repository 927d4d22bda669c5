/*
 * Waits a random time before a send, with the random source and the sleep passed in as functions.
 */
#include "messenger_app/worker/send_jitter.h"

#include <sys/random.h>

#include <thread>

namespace messenger_app::runtime {

JitterSource JitterSource::system() {
  return JitterSource{
      .random = []() -> std::optional<uint64_t> {
        uint64_t value = 0;
        if (getrandom(&value, sizeof value, 0) != ssize_t(sizeof value)) return std::nullopt;
        return value;
      },
      .sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }};
}

void jitter_before_send(const JitterSource& source) {
  std::optional<uint64_t> drawn = source.random();
  // Without a draw the send goes on at once.
  if (!drawn) return;
  // The + 1 keeps kMaxSendJitterMs itself a possible pause.
  uint64_t pause = *drawn % (kMaxSendJitterMs + 1);
  if (pause != 0) source.sleep(std::chrono::milliseconds(pause));
}

}  // namespace messenger_app::runtime
