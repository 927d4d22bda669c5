// How the worker loop ends: a shutdown during a raced step stops it, one during an
// uninterruptible step waits for its end, one while a job waits for the network gate ends the
// wait without running the job.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "messenger_app/worker/worker_main.h"
#include "messenger_relay_client/testing/fake_relay.h"
#include "worker_harness.h"

namespace {

using namespace messenger_app::runtime;
using namespace messenger_app::runtime::testing;
using namespace std::chrono_literals;

// A sync-all whose relay request hangs: shutdown stops the race, the transfer is aborted and
// the worker ends although the relay never answers.
TEST(WorkerLoop, ShutdownDuringARacedStepEndsItWithoutWaitingForTheRelay) {
  WorkerHarness h;
  std::promise<void> reached;
  messenger_relay_client::testing::FakeRelay relay(
      messenger_relay_client::testing::FakeAnswer{.status = 200, .body = "{}"});
  relay.stop_at_request(1, [&] { reached.set_value(); });
  JobArms arms;
  arms[kTagOf<jobs::SyncAll>] = [&](JobContext& ctx, Job&) {
    auto answered = run_race(ctx.race, [&](std::stop_token stop) {
      return relay.client().relay_info(stop).has_value();
    });
    h.record_.add(answered ? "answered" : "cancelled");
  };
  auto worker = h.spawn(WorkerHooks{.arms = arms});
  ASSERT_TRUE(worker);
  worker->sync_all(target(relay.base()));
  ASSERT_EQ(reached.get_future().wait_for(5s), std::future_status::ready);
  auto shut = std::async(std::launch::async, [&] { worker->shutdown(); });
  ASSERT_EQ(shut.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(h.record_.entries(), std::vector<std::string>{"cancelled"});
}

// A prekey publication (scope 0) is never interrupted: shutdown waits until it has ended and
// reported.
TEST(WorkerLoop, ShutdownDuringAnUninterruptibleStepWaitsForItsEnd) {
  WorkerHarness h;
  JobArms arms;
  arms[kTagOf<jobs::Publish>] = [&](JobContext& ctx, Job&) {
    auto done = run_race(ctx.race, [&](std::stop_token) {
      h.holding_.open();
      h.release_.wait();
      return true;
    });
    ctx.report(UiEvent{events::PublishResult{"", "published", done.has_value()}});
  };
  auto worker = h.spawn(WorkerHooks{.arms = arms});
  ASSERT_TRUE(worker);
  worker->publish(target(), "mb");
  ASSERT_TRUE(h.holding_.wait_for(5s));
  auto shut = std::async(std::launch::async, [&] { worker->shutdown(); });
  EXPECT_EQ(shut.wait_for(50ms), std::future_status::timeout);
  h.release_.open();
  shut.get();
  std::vector<UiEvent> published = {UiEvent{events::PublishResult{"", "published", true}}};
  EXPECT_EQ(worker->poll_events(), published);
}

// A relay-settings change holds the network gate: the job waits, retrying, and runs once the
// change is done; a shutdown during the wait ends the worker without running it.
TEST(WorkerLoop, JobsWaitForTheNetworkGateAndShutdownEndsTheWait) {
  for (bool shut_during_wait : {false, true}) {
    SCOPED_TRACE(shut_during_wait);
    WorkerHarness h;
    NetworkActivity gate;
    auto worker = h.spawn(WorkerHooks{.arms = h.recording_arms(false)}, {.network_activity = gate});
    ASSERT_TRUE(worker);
    auto change = gate.admit_change({}).apply_now;
    ASSERT_TRUE(change);
    worker->accept_contact("c");
    std::this_thread::sleep_for(30ms);
    EXPECT_TRUE(h.record_.entries().empty());
    if (shut_during_wait) {
      worker->shutdown();
      EXPECT_TRUE(h.record_.entries().empty());
    } else {
      change.reset();
      EXPECT_TRUE(h.record_.wait_for("8c"));
    }
  }
}

}  // namespace
