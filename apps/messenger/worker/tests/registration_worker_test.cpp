#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "messenger_app/worker/job_arms.h"
#include "messenger_app/worker/pending_confirm.h"
#include "scripted_registration.h"
#include "scripted_services.h"
#include "worker_harness.h"

namespace messenger_app::runtime {
namespace {

using testing::ScriptedChain;
using testing::ScriptedDevices;
using testing::ScriptedRegistration;
using testing::WorkerHarness;
using Strings = std::vector<std::string>;

struct RegistrationWorker : ::testing::Test {
  // The hooks as the program assembles them, over these services.
  WorkerHooks hooks() {
    return worker_hooks(std::make_shared<const WorkerServices>(
        WorkerServices{.registration = registration,
                       .chain_reads = std::make_shared<ScriptedChain>(),
                       .devices = std::make_shared<ScriptedDevices>()}));
  }
  // What an earlier worker of this identity left: one at its 5th check, one at its 19th.
  void store_two_confirmations() {
    auto db = h.open_own();
    auto open = PendingConfirm::first({ConfirmDoor::Transparent{"https://gw"}},
                                      TransportConfig::direct(), false, "tx-open");
    open.attempts = 5;
    auto last = PendingConfirm::first({ConfirmDoor::Failover{{"https://g1", "https://g2"}}},
                                      TransportConfig::direct(), true, "tx-last");
    last.attempts = 19;
    pending_confirm_put(db, open);
    pending_confirm_put(db, last);
  }
  std::vector<PendingConfirmRecord> stored_records() {
    auto db = h.open_own();
    return pending_confirm_records(db);
  }
  std::optional<UiEvent> next_confirm(MessagingWorker& worker) {
    return h.wait_event(worker, [](const UiEvent& event) {
      return std::holds_alternative<events::RegistrationConfirm>(event.kind);
    });
  }

  WorkerHarness h;
  std::shared_ptr<ScriptedRegistration> registration = std::make_shared<ScriptedRegistration>();
};

TEST_F(RegistrationWorker, ARestartedWorkerChecksItsStoredConfirmationsAtOnce) {
  store_two_confirmations();
  auto worker = h.spawn(hooks());
  ASSERT_TRUE(worker);
  worker->resume_registration_confirms(TransportConfig::direct());

  auto first = next_confirm(*worker);
  auto second = next_confirm(*worker);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(std::get<events::RegistrationConfirm>(first->kind).wait,
            (ConfirmWait{ConfirmWait::AwaitingBlock{"tx-open", 60, 6, 20}}));
  const auto& gave_up = std::get<events::RegistrationConfirm>(second->kind);
  EXPECT_EQ(gave_up.wait, (ConfirmWait{ConfirmWait::GaveUp{"tx-last", 20, 20}}));
  EXPECT_TRUE(gave_up.private_layer);
  worker->shutdown();

  EXPECT_EQ(registration->calls,
            (std::vector<std::string>{"confirm transparent https://gw open tx-open",
                                      "confirm failover https://g1 private tx-last"}));
  auto db = h.open_own();
  auto records = pending_confirm_records(db);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].txid, "tx-open");
  EXPECT_EQ(records[0].attempts, 6u);
}

TEST_F(RegistrationWorker, WithoutARegistrationServiceStoredConfirmationsWaitForOne) {
  store_two_confirmations();
  const auto stored = stored_records();
  auto worker = h.spawn(worker_hooks(std::make_shared<const WorkerServices>()));
  ASSERT_TRUE(worker);
  worker->resume_registration_confirms(TransportConfig::direct());
  // A job after the resume: once it answers, the resume has been passed over.
  worker->publish(RelayTarget{"http://127.0.0.1:9", TransportConfig::direct()}, "mb-own");
  auto answered = h.wait_event(*worker, [](const UiEvent& event) {
    return !std::holds_alternative<events::RegistrationConfirm>(event.kind);
  });
  worker->shutdown();
  ASSERT_TRUE(answered);
  EXPECT_TRUE(std::holds_alternative<events::PublishResult>(answered->kind));
  EXPECT_TRUE(registration->calls.empty());
  EXPECT_EQ(stored_records(), stored);
}

TEST_F(RegistrationWorker, ARegistrationRunsToItsEndAcrossAWipe) {
  registration->price = std::optional<uint64_t>{7000};
  registration->during_payment = [this] {
    h.holding_.open();
    h.release_.wait();
  };
  auto worker = h.spawn(hooks());
  ASSERT_TRUE(worker);
  worker->registration_register(TransportConfig::direct(), "", "https://gw", "testnet", true,
                                false);
  ASSERT_TRUE(h.holding_.wait_for(std::chrono::seconds(5)));
  // The worker is busy paying: the wipe goes ahead on the handle's own connection.
  EXPECT_TRUE(
      worker->wipe_handle().wipe_data({.messages = true, .contacts = true, .groups = true}));
  h.release_.open();

  auto confirm = next_confirm(*worker);
  ASSERT_TRUE(confirm);
  EXPECT_EQ(std::get<events::RegistrationConfirm>(confirm->kind).wait,
            (ConfirmWait{ConfirmWait::AwaitingBlock{"tx-transparent", 60, 1, 20}}));
  worker->shutdown();
  auto db = h.open_own();
  ASSERT_EQ(pending_confirm_records(db).size(), 1u);
}

TEST_F(RegistrationWorker, AShutdownWaitsForAPaidRegistrationToBeHandedOff) {
  registration->price = std::optional<uint64_t>{7000};
  registration->during_payment = [this] {
    h.holding_.open();
    h.release_.wait();
  };
  auto worker = h.spawn(hooks());
  ASSERT_TRUE(worker);
  worker->registration_register(TransportConfig::direct(), "", "https://gw", "testnet", true, true);
  ASSERT_TRUE(h.holding_.wait_for(std::chrono::seconds(5)));
  std::atomic<bool> joined{false};
  std::thread stopping([&] {
    worker->shutdown();
    joined = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(joined.load());  // the join waits for the job
  h.release_.open();
  stopping.join();

  EXPECT_EQ(registration->calls.back(), "confirm shielded https://gw private tx-shielded");
  auto db = h.open_own();
  auto records = pending_confirm_records(db);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0],
            (PendingConfirmRecord{
                "shielded", {"https://gw"}, "private", "tx-shielded", 1, std::nullopt}));
}

// Jobs of no data scope (this device's sync registration, the on-chain registration and its
// confirmations, chain reads, stakes, the device list, cover pings, the rotation) are never cut
// short: a wipe of everything or a shutdown that comes while one runs waits for its end. A
// mirror sync (scope 7) beside them is cut short by both.
TEST(ScopeNoneJobs, EachRunsToItsEndAcrossAWipeAndAShutdown) {
  using Post = std::function<void(MessagingWorker&)>;
  const TransportConfig direct = TransportConfig::direct();
  const Strings gateways = {"https://gw"};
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
        stopping = std::async(std::launch::async, [&] { worker->shutdown(); });
        while (!flags->stop_raised()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      } else {
        EXPECT_TRUE(
            worker->wipe_handle().wipe_data({.messages = true, .contacts = true, .groups = true}));
      }
      h.release_.open();
      if (stopping.valid()) {
        stopping.get();
      } else {
        worker->shutdown();
      }
      EXPECT_EQ(h.record_.entries(), Strings{c.ends});
    }
  }
}

}  // namespace
}  // namespace messenger_app::runtime
