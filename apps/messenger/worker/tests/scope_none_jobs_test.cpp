/*
 * Runs every listed job twice on a fresh worker, once against a data wipe and once against a
 * shutdown, and records whether its race was stopped early. An arm replaces the job's own body: it
 * opens one gate once it has started and then waits at a second, so the interruption lands while
 * the job is running. The test then opens the second gate, shuts the worker down and only then
 * reads the record.
 */
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "messenger_app/worker/messaging_worker.h"
#include "worker_harness.h"

namespace messenger_app::runtime {
namespace {

using testing::WorkerHarness;
using Strings = std::vector<std::string>;

// Jobs of no data scope (this device's sync registration, the on-chain registration and its
// confirmations, chain reads, stakes, the device list, cover pings, the rotation) are never cut
// short: a wipe of everything or a shutdown that comes while one runs waits for its end. A
// mirror sync (scope 7) beside them is cut short by both.
TEST(ScopeNoneJobs, EachRunsToItsEndAcrossAWipeAndAShutdown) {
  using Post = std::function<void(MessagingWorker&)>;
  const TransportConfig direct = TransportConfig::direct();
  const Strings gateways = {"https://gw"};
  // The tag must belong to the job that post queues. With a wrong tag the arm would not run and
  // the wait on holding_ would time out.
  struct Case {
    uint8_t tag;
    Post post;
    std::string ends;
  };
  const std::vector<Case> cases = {
      {22, [](MessagingWorker& w) { w.md_register(testing::target()); }, "ran to its end"},
      {28,
       [&](MessagingWorker& w) {
         w.registration_confirm_again(direct, false, false, gateways, "testnet", "ab");
       },
       "ran to its end"},
      {29, [&](MessagingWorker& w) { w.resume_registration_confirms(direct); }, "ran to its end"},
      {30,
       [&](MessagingWorker& w) {
         w.registration_register(direct, "", "https://gw", "testnet", false, false);
       },
       "ran to its end"},
      {31, [&](MessagingWorker& w) { w.registration_resolve(direct, "https://gw", false, "k"); },
       "ran to its end"},
      {32, [&](MessagingWorker& w) { w.payment_balance(direct, "testnet", "https://gw"); },
       "ran to its end"},
      {33, [&](MessagingWorker& w) { w.registration_history(direct, "testnet", "https://gw"); },
       "ran to its end"},
      {34, [&](MessagingWorker& w) { w.payment_history(direct, "testnet", "https://gw"); },
       "ran to its end"},
      {36, [&](MessagingWorker& w) { w.relay_stake(direct, "testnet", gateways); },
       "ran to its end"},
      {37, [&](MessagingWorker& w) { w.relay_dereg(direct, "testnet", gateways); },
       "ran to its end"},
      {38, [](MessagingWorker& w) { w.publish_device_list(testing::target()); }, "ran to its end"},
      {39, [](MessagingWorker& w) { w.cover_ping(testing::target(), "mb"); }, "ran to its end"},
      {40, [&](MessagingWorker& w) { w.rotate_identity(direct, "testnet", "https://gw", ""); },
       "ran to its end"},
      {41, [&](MessagingWorker& w) { w.retry_deactivation(direct, "testnet", "https://gw"); },
       "ran to its end"},
      {23, [](MessagingWorker& w) { w.md_sync(testing::target()); }, "cut short"},
  };
  for (const Case& c : cases) {
    for (const bool by_shutdown : {false, true}) {
      SCOPED_TRACE(std::to_string(c.tag) + (by_shutdown ? " shutdown" : " wipe"));
      WorkerHarness h;
      JobArms arms;
      arms[c.tag] = [&h](JobContext& ctx, Job&) {
        // The body ignores its stop token and returns true only after the release, so "cut short"
        // can come only from run_race itself.
        auto ended = run_race(ctx.race, [&](std::stop_token) {
          h.holding_.open();
          h.release_.wait();
          return true;
        });
        h.record_.add(ended ? "ran to its end" : "cut short");
      };
      auto worker = h.spawn(WorkerHooks{.arms = arms});
      ASSERT_TRUE(worker);
      c.post(*worker);
      ASSERT_TRUE(h.holding_.wait_for(std::chrono::seconds(5)));
      std::future<void> stopping;
      if (by_shutdown) {
        auto flags = worker->stop_flag();
        // Shutdown gets its own thread because it waits for a job that is itself waiting for
        // release_, which this thread opens below. The loop holds the release back until the stop
        // is really raised; otherwise the job could end before the shutdown reached it.
        stopping = std::async(std::launch::async, [&] { worker->shutdown(); });
        while (!flags->stop_raised()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      } else {
        // Called on this thread while the job is still held, so the test relies on wipe_data
        // returning before the job ends.
        EXPECT_TRUE(
            worker->wipe_handle().wipe_data({.messages = true, .contacts = true, .groups = true}));
      }
      h.release_.open();
      if (stopping.valid()) {
        stopping.get();
      } else {
        worker->shutdown();
      }
      // Comparing the whole list also proves that the arm ran exactly once.
      EXPECT_EQ(h.record_.entries(), Strings{c.ends});
    }
  }
}

}  // namespace
}  // namespace messenger_app::runtime
