// The core's opening of 10,000 sealed chat rows (open_history_bodies, as a chat's history opens
// them): once with the thread rule on this machine's parallelism, once on one thread, taken in
// turns, best of five each. On 4 or more processors the threaded run must take at most half the
// one-thread time; on fewer the ratio is only reported.
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "chat_history.h"
#include "messenger_app/messaging/history.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kRows = 10'000;
constexpr int kRuns = 5;

base::Secret<32> key_of(uint8_t fill) {
  std::array<uint8_t, 32> raw;
  raw.fill(fill);
  return base::Secret<32>(raw);
}

// A message text of a few hundred bytes, mixed Cyrillic and Latin as chats are.
std::string text(size_t i) {
  std::string out = "сообщение " + std::to_string(i) + ": ";
  while (out.size() < 400) out += "привет, как дела? fine, thanks — ";
  return out;
}

}  // namespace

int main() {
  int status = 2;
  {
    const base::Secret<32> history_key = key_of(0x17);
    std::vector<messenger_store::ChatMessageRow> rows(kRows);
    for (size_t i = 0; i < kRows; ++i) {
      rows[i].message_id = "m" + std::to_string(i);
      rows[i].direction = i % 3 ? "in" : "out";
      rows[i].status = "Acked";
      rows[i].encrypted_body_blob =
          messenger_app::messaging::encrypt_history(history_key, base::as_bytes(text(i)));
    }
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    auto timed = [&](size_t parallelism) {
      const auto start = Clock::now();
      const auto bodies = messenger_app::face::open_history_bodies(history_key, rows, parallelism);
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      return bodies.size() == kRows ? seconds : -1.0;
    };
    double single = 1e30, threaded = 1e30;
    for (int run = 0; run < kRuns; ++run) {
      const double one = timed(1), rule = timed(processors);
      if (one < 0 || rule < 0) break;
      single = std::min(single, one);
      threaded = std::min(threaded, rule);
    }
    const auto plan = messenger_app::face::decode_plan(kRows, processors);
    const double ratio = threaded / single;
    double load = 0;
    getloadavg(&load, 1);  // a busy machine cannot give the decoding its processors
    std::printf(
        "%zu rows: one thread %.2f ms, %zu threads %.2f ms, ratio %.2f "
        "(load average %.1f on %u processors)",
        kRows, single * 1e3, plan.threads, threaded * 1e3, ratio, load, processors);
    if (processors < 4) {
      std::printf(", fewer than 4 processors: reported only\n");
      status = 0;
    } else {
      std::printf(", target <= 0.50: %s\n", ratio <= 0.5 ? "ok" : "MISSED");
      status = ratio <= 0.5 ? 0 : 1;
    }
  }
  return status;
}
