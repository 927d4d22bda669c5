/*
 * Sends one batch of envelopes to each of several relays in parallel and gathers the answers by
 * relay and by request. Each worker runs one relay's batch and reports answers as they arrive,
 * while a watcher uses those times to stop relays that fall behind once some relay has answered.
 * Workers, watcher and the caller's stop request meet in one mutex-guarded state and in one stop
 * source per relay.
 */
#include "messenger_app/swarm_write/relay_batches.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "messenger_app/runtime/kept_threads.h"

namespace messenger_app::messaging {

namespace {

using Clock = std::chrono::steady_clock;
using swarm_write_detail::RelayAnswers;

// One relay's batch, reporting each answer to `heard` as it comes.
std::vector<std::optional<RelayAnswers>> run_batch(const RelayBatch& batch, size_t window,
                                                   std::stop_token stop,
                                                   const std::function<void(size_t)>& heard) {
  const size_t count = batch.requests.size();
  std::vector<RelayAnswers> answers(count);
  std::vector<size_t> plain_next;
  bool silent = false;
  auto first = batch.relay.enqueue_envelopes_v2(batch.requests, window, stop, heard);
  for (size_t i = 0; i < count; ++i) {
    // A true result marks the request for a second try through the plain call below.
    if (swarm_write_detail::take_first_answer(std::move(first[i]), {}, answers[i]))
      plain_next.push_back(i);
    silent = silent || answers[i].unanswered;
  }
  // A relay that gave some request no answer is asked nothing more.
  if (!plain_next.empty() && !silent && !stop.stop_requested()) {
    std::vector<messenger_relay_protocol::EnqueueRequest> again;
    again.reserve(plain_next.size());
    for (size_t i : plain_next) again.push_back(batch.requests[i]);
    const auto plain = batch.relay.enqueue_envelopes(again, window, stop, heard);
    // Plain answers follow the order of `again`, so they are mapped back: with plain_next holding
    // 1 and 3, plain[1] belongs to answers[3].
    for (size_t k = 0; k < plain_next.size(); ++k)
      swarm_write_detail::take_plain_answer(plain[k], answers[plain_next[k]]);
  }
  std::vector<std::optional<RelayAnswers>> out(count);
  for (size_t i = 0; i < count; ++i) {
    // Unanswered requests stay nullopt in their own slot, which keeps the output lined up with
    // batch.requests.
    if (!answers[i].unanswered) out[i] = std::move(answers[i]);
  }
  return out;
}

}  // namespace

BatchAnswers exchange_batches(std::span<const RelayBatch> batches, size_t window,
                              std::stop_token stop) {
  BatchAnswers out(batches.size());
  if (batches.empty()) return out;
  // One relay needs no thread of its own: the caller would only wait for it.
  if (batches.size() == 1) {
    out[0] = run_batch(batches[0], window, stop, {});
    return out;
  }
  std::chrono::milliseconds hedge{0};
  // The largest hedge among the relays is used for all of them, so no relay is cut off sooner than
  // its own hedge.
  for (const RelayBatch& batch : batches) hedge = std::max(hedge, batch.relay.hedge());

  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Clock::time_point> first;  // guarded by mutex; the first answer of any relay
    std::vector<Clock::time_point> last;     // guarded by mutex; by relay, its latest answer
    // Elements of vector<bool> can share a byte, so even writes for different relays need the
    // lock.
    std::vector<bool> ended;                 // guarded by mutex; by relay
    size_t running = 0;                      // guarded by mutex
  } shared;
  const Clock::time_point started = Clock::now();
  shared.last.assign(batches.size(), started);
  shared.ended.assign(batches.size(), false);
  shared.running = batches.size();
  std::vector<std::stop_source> stops(batches.size());
  // If stop was already requested, this callback runs at once in the constructor, so `shared` and
  // `stops` must be set up above it. Being declared later, it is also destroyed before them.
  // Notifying under the lock keeps the watcher from missing the change between its check and its
  // wait.
  std::stop_callback forward(stop, [&] {
    for (std::stop_source& source : stops) source.request_stop();
    std::lock_guard lock(shared.mutex);
    shared.changed.notify_all();
  });
  std::atomic<size_t> next{0};
  runtime::run_on_kept_threads(
      batches.size(),
      [&] {
        // Each call takes its own index, so the writes to out[r] need no lock.
        const size_t r = next++;
        const auto heard = [&shared, r](size_t) {
          std::lock_guard lock(shared.mutex);
          const Clock::time_point now = Clock::now();
          shared.last[r] = now;
          // Only the first answer sets the relays' deadlines; later ones only put them off.
          if (!shared.first) {
            shared.first = now;
            shared.changed.notify_all();
          }
        };
        // The mutex must not be held here, because `heard` locks it during the run.
        out[r] = run_batch(batches[r], window, stops[r].get_token(), heard);
        std::lock_guard lock(shared.mutex);
        shared.ended[r] = true;
        --shared.running;
        shared.changed.notify_all();
      },
      [&] {
        std::unique_lock lock(shared.mutex);
        while (shared.running > 0) {
          // Until some relay answers there is no deadline, and the wait ends by a first answer, a
          // relay finishing or the caller's stop.
          if (!shared.first) {
            shared.changed.wait(lock);
            continue;
          }
          // Grace is twice the first answer's delay, but at least the hedge: with a hedge of 300
          // ms, a first answer at 200 ms gives 400 ms, and one at 100 ms gives 300 ms.
          const Clock::duration grace =
              std::max<Clock::duration>(hedge, 2 * (*shared.first - started));
          const Clock::time_point now = Clock::now();
          Clock::time_point wake = Clock::time_point::max();
          for (size_t r = 0; r < batches.size(); ++r) {
            if (shared.ended[r] || stops[r].stop_requested()) continue;
            // With the first answer at 200 ms and a grace of 400 ms, a silent relay is due at 600
            // ms, and one last heard at 500 ms is due at 900 ms.
            const Clock::time_point due = std::max(shared.last[r], *shared.first) + grace;
            if (now >= due) {
              // A stopped relay still counts as running until run_batch returns, and the answers
              // it already has are kept.
              stops[r].request_stop();
            } else {
              wake = std::min(wake, due);
            }
          }
          // No deadline is left when every relay still running has been stopped, so just their
          // endings matter.
          if (wake == Clock::time_point::max()) {
            shared.changed.wait(lock);
          } else {
            // Later answers do not notify, so the watcher may wake at an outdated deadline; the
            // loop then reads the newer time and sleeps again.
            shared.changed.wait_until(lock, wake);
          }
        }
      });
  return out;
}

}  // namespace messenger_app::messaging
