/*
 * Runs registration jobs through a real worker whose services are scripted, and checks what
 * becomes of a payment's confirmation when the worker restarts, lacks the service, is wiped or is
 * shut down. Each test prepares the profile or the script, spawns a worker, waits for its events
 * and then reads the stored records back. The scripted registration is shared between test and
 * worker: the test sets it up before the spawn and reads its calls after the shutdown. Two latches
 * of the harness hold a payment open where a test must act in the middle of it.
 */
#include <gtest/gtest.h>

#include <atomic>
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
    // Each call makes new chain and device services but passes on the fixture's one registration,
    // which is how a test sees the calls its worker made.
    return worker_hooks(std::make_shared<const WorkerServices>(
        WorkerServices{.registration = registration,
                       .chain_reads = std::make_shared<ScriptedChain>(),
                       .devices = std::make_shared<ScriptedDevices>()}));
  }
  // What an earlier worker of this identity left: one at its 5th check, one at its 19th.
  void store_two_confirmations() {
    // The connection is local and closes on return, before the test spawns its worker.
    auto db = h.open_own();
    auto open = PendingConfirm::first({ConfirmDoor::Transparent{"https://gw"}},
                                      TransportConfig::direct(), false, "tx-open");
    open.attempts = 5;
    auto last = PendingConfirm::first({ConfirmDoor::Failover{{"https://g1", "https://g2"}}},
                                      TransportConfig::direct(), true, "tx-last");
    // One below the limit of 20, so a single further check without a block ends in giving up; the
    // other record, at 5, goes on to 6.
    last.attempts = 19;
    pending_confirm_put(db, open);
    pending_confirm_put(db, last);
  }
  std::vector<PendingConfirmRecord> stored_records() {
    auto db = h.open_own();
    return pending_confirm_records(db);
  }
  // Goes through the harness's wait with a filter on the event kind; the optional is empty when no
  // such event came, so callers assert it before use.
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
  // The outcomes are expected in the order the records were put. The stored 5 has become 6 of 20,
  // so a restart continues the count and does not begin it again.
  EXPECT_EQ(std::get<events::RegistrationConfirm>(first->kind).wait,
            (ConfirmWait{ConfirmWait::AwaitingBlock{"tx-open", 60, 6, 20}}));
  const auto& gave_up = std::get<events::RegistrationConfirm>(second->kind);
  EXPECT_EQ(gave_up.wait, (ConfirmWait{ConfirmWait::GaveUp{"tx-last", 20, 20}}));
  EXPECT_TRUE(gave_up.private_layer);
  worker->shutdown();

  // One check for each record: the failover door holds two gateways, yet only the first is asked.
  EXPECT_EQ(registration->calls,
            (std::vector<std::string>{"confirm transparent https://gw open tx-open",
                                      "confirm failover https://g1 private tx-last"}));
  auto db = h.open_own();
  auto records = pending_confirm_records(db);
  // The record that gave up at 20 is gone; the one still waiting keeps its new count for the next
  // worker.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].txid, "tx-open");
  EXPECT_EQ(records[0].attempts, 6u);
}

TEST_F(RegistrationWorker, WithoutARegistrationServiceStoredConfirmationsWaitForOne) {
  store_two_confirmations();
  const auto stored = stored_records();
  // Empty services: the fixture's registration is not handed over, so its call list must stay
  // empty.
  auto worker = h.spawn(worker_hooks(std::make_shared<const WorkerServices>()));
  ASSERT_TRUE(worker);
  worker->resume_registration_confirms(TransportConfig::direct());
  // A job after the resume: once it answers, the resume has been passed over.
  worker->publish(RelayTarget{"http://127.0.0.1:9", TransportConfig::direct()}, "mb-own");
  // Accepts whatever is not a confirmation, and the check after the shutdown then requires it to
  // be the publication's result.
  auto answered = h.wait_event(*worker, [](const UiEvent& event) {
    return !std::holds_alternative<events::RegistrationConfirm>(event.kind);
  });
  worker->shutdown();
  ASSERT_TRUE(answered);
  EXPECT_TRUE(std::holds_alternative<events::PublishResult>(answered->kind));
  EXPECT_TRUE(registration->calls.empty());
  // Compares whole records, so a check that was only counted, 5 to 6, would fail here too.
  EXPECT_EQ(stored_records(), stored);
}

TEST_F(RegistrationWorker, ARegistrationRunsToItsEndAcrossAWipe) {
  registration->price = std::optional<uint64_t>{7000};
  // Runs inside the payment: the first latch tells the test that paying has begun, the second
  // keeps the job there until the test lets it go.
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
  // Opened only after the wipe has returned, so the wipe surely fell within the payment.
  h.release_.open();

  auto confirm = next_confirm(*worker);
  ASSERT_TRUE(confirm);
  EXPECT_EQ(std::get<events::RegistrationConfirm>(confirm->kind).wait,
            (ConfirmWait{ConfirmWait::AwaitingBlock{"tx-transparent", 60, 1, 20}}));
  worker->shutdown();
  auto db = h.open_own();
  // The record of the paid transaction is in the profile although messages, contacts and groups
  // were wiped while it was being paid.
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
  // Differs from the registration in the wipe test only in the last argument, and here the
  // private, shielded confirmation is expected.
  worker->registration_register(TransportConfig::direct(), "", "https://gw", "testnet", true, true);
  ASSERT_TRUE(h.holding_.wait_for(std::chrono::seconds(5)));
  std::atomic<bool> joined{false};
  // Shutdown blocks until the job ends, so it needs its own thread; the flag is set only once it
  // has returned.
  std::thread stopping([&] {
    worker->shutdown();
    joined = true;
  });
  // Time for a shutdown that did not wait to return and set the flag. A thread that starts late
  // can't make the check fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(joined.load());  // the join waits for the job
  h.release_.open();
  // After this join the worker has stopped, so its calls and the profile can be read without a
  // race.
  stopping.join();

  EXPECT_EQ(registration->calls.back(), "confirm shielded https://gw private tx-shielded");
  auto db = h.open_own();
  auto records = pending_confirm_records(db);
  ASSERT_EQ(records.size(), 1u);
  // The count of 1 shows that the handed-off record already includes the first check, the last
  // call above.
  EXPECT_EQ(records[0],
            (PendingConfirmRecord{
                "shielded", {"https://gw"}, "private", "tx-shielded", 1, std::nullopt}));
}

}  // namespace
}  // namespace messenger_app::runtime
