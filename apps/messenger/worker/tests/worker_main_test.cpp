#include "messenger_app/worker/worker_main.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "json/codec.h"
#include "messenger_app/media/media_store.h"
#include "messenger_app/messaging/attachment_rows.h"
#include "messenger_app/registration/rotation_flags.h"
#include "messenger_relay_client/testing/fake_relay.h"
#include "messenger_store/accepted_sends.h"
#include "messenger_store/chats.h"
#include "messenger_store/kv.h"
#include "worker_harness.h"

namespace {

using namespace messenger_app::runtime;
using namespace messenger_app::runtime::testing;
using namespace std::chrono_literals;
namespace store = messenger_store;
namespace registration = messenger_app::registration;

Job job(uint8_t tag, const std::string& label) {
  switch (tag) {
    case 0:
      return Job{jobs::RefreshMailbox{}};
    case 2:
      return Job{jobs::ResumePendingSends{target(label)}};
    case 3:
      return Job{jobs::SendMsg{target(), {"c", "mb", "me", "c", label, "hi"}}};
    case 4:
      return Job{jobs::SendFile{target(), "c", "mb", "me", "c", label,
                                OutgoingFile("/nonexistent/staged")}};
    case 5:
      return Job{jobs::Sync{target(label), label, label}};
    case 6:
      return Job{jobs::SyncAll{target(label)}};
    case 8:
      return Job{jobs::AcceptContact{label}};
    case 9:
      return Job{jobs::AcceptChangedKey{label, make_channel<KeyAcceptanceReply>().first}};
    case 10:
      return Job{jobs::DeclineContact{label}};
    case 11:
      return Job{jobs::Publish{target(label), "mb"}};
    case 12:
      return Job{jobs::GroupSend{target(label), "g", "mb", "m", "t"}};
    case 14:
      return Job{jobs::GroupSync{target(label), "mb", {}}};
    case 16:
      return Job{jobs::GroupRekey{target(label), "g", "mb"}};
    case 18:
      return Job{jobs::ChannelPost{target(label), "ch", "m", "t"}};
    case 39:
      return Job{jobs::CoverPing{target(label), "mb"}};
  }
  ADD_FAILURE() << "no test job for tag " << int(tag);
  return Job{jobs::Shutdown{}};
}

// A wipe whose store side has already run, so that only its queue side and its place in the
// order show.
Job wipe(WipeChoice choice) {
  auto slot = std::make_shared<WipeOutcomeSlot>();
  slot->outcome = WipeReply(base::ok());
  return Job{jobs::Wipe{.messages = choice.messages,
                        .contacts = choice.contacts,
                        .groups = choice.groups,
                        .generation = 0,
                        .outcome = slot,
                        .reply = make_channel<WipeReply>().first}};
}

struct Posted {
  std::function<Job()> make;
};
Posted j(uint8_t tag, std::string label) {
  return {[tag, label] { return job(tag, label); }};
}
Posted w(WipeChoice choice) {
  return {[choice] { return wipe(choice); }};
}

struct OrderCase {
  std::string name;
  std::vector<Posted> first;   // posted first; the first arm call holds the worker
  std::vector<Posted> second;  // posted while it is held
  std::vector<std::string> ran;
  std::optional<base::Bytes> rotation_marker;
  bool journal = false;  // sends m1 and m2 wait in the accepted-send journal
  size_t rotation_refusals = 0;
};

struct JobOrder : WorkerHarness {
  void journal(store::EncryptedDb& db, const std::string& message_id) {
    AcceptedSend send{"c", "mb", "me", "c", message_id, "hi"};
    base::Bytes sealed = messenger_app::messaging::encrypt_history(
        history_key_, base::as_bytes(wire_json::to_json(send)));
    ASSERT_TRUE(store::accept_send(db, message_id, "c", sealed).has_value());
  }

  void run(const OrderCase& c) {
    {
      auto db = open_own();
      ASSERT_TRUE(store::put_blob(db, "my_mailbox", base::as_bytes("mb")).has_value());
      if (c.rotation_marker) {
        ASSERT_TRUE(
            store::put_blob(db, registration::kRotationRecoveryPendingKey, *c.rotation_marker));
      }
      if (c.journal) {
        journal(db, "m1");
        journal(db, "m2");
      }
    }
    WorkerPolicies policies{.mailbox_refresh = recording_refresh()};
    policies.wiped_queue_drains.mls_outbox = [this](std::string_view) { record_.add("W"); };
    auto worker = spawn(WorkerHooks{.arms = recording_arms()}, std::move(policies));
    ASSERT_TRUE(worker);
    WipeHandle handle = worker->wipe_handle();
    for (const Posted& posted : c.first) handle.jobs.send(posted.make());
    bool held = holding_.wait_for(5s);
    for (const Posted& posted : c.second) handle.jobs.send(posted.make());
    handle.jobs.send(job(0, ""));  // runs after everything else
    release_.open();
    ASSERT_TRUE(held);
    ASSERT_TRUE(record_.wait_for("0"));
    worker->shutdown();
    EXPECT_EQ(record_.entries(), c.ran);
    size_t refusals = 0;
    for (const UiEvent& event : worker->poll_events()) {
      refusals += event == UiEvent{events::SyncFailed{"all", "identity-rotation-pending"}};
    }
    EXPECT_EQ(refusals, c.rotation_refusals);
  }
};

const WipeChoice kContacts{.contacts = true};
const WipeChoice kMessages{.messages = true};
const WipeChoice kGroups{.groups = true};

std::vector<OrderCase> order_cases() {
  std::vector<Posted> gated = {j(5, "a"), j(9, "b"), j(11, "c"), j(10, "d"), j(4, "e")};
  std::vector<std::string> all_run = {"8x", "9b", "4e", "5a", "11c", "10d", "0"};
  std::vector<std::string> held_back = {"8x", "9b", "10d", "0"};
  return {
      {"a contacts wipe behind ten jobs runs first and drops those ahead that touch contacts",
       {j(8, "x")},
       {j(6, "a"), j(5, "b"), j(8, "c"), j(11, "d"), j(12, "e"), j(18, "f"), j(14, "g"), j(3, "h"),
        j(39, "i"), j(16, "j"), w(kContacts), j(5, "k"), j(3, "l")},
       {"8x", "W", "18f", "3l", "11d", "39i", "5k", "0"}},
      {"a groups-only wipe keeps text sends and channel posts",
       {j(8, "x")},
       {j(3, "a"), j(18, "b"), j(14, "c"), j(5, "d"), j(12, "e"), w(kGroups), j(6, "f")},
       {"8x", "W", "3a", "18b", "6f", "0"}},
      {"sync-alls, group syncs and cover pings coalesce; one posted while one runs runs again",
       {j(6, "run")},
       {j(6, "a"), j(14, "b"), j(6, "c"), j(39, "d"), j(14, "e"), j(39, "f"), j(5, "g")},
       {"6run", "6a", "14b", "39d", "5g", "0"}},
      {"resumed sends run before the queue, and a second resumption appends them again",
       {j(2, "r")},
       {j(8, "b"), j(5, "c"), j(2, "s")},
       {"3m1", "3m2", "8b", "5c", "3m1", "3m2", "0"},
       std::nullopt,
       true},
      {"a queued messages wipe runs before resumed sends and discards them",
       {j(2, "r")},
       {j(5, "c"), w(kMessages), j(8, "d")},
       {"3m1", "W", "8d", "0"},
       std::nullopt,
       true},
      {"a groups wipe keeps resumed sends",
       {j(2, "r")},
       {w(kGroups)},
       {"3m1", "W", "3m2", "0"},
       std::nullopt,
       true},
      {"a priority job behind two group syncs runs first",
       {j(8, "x")},
       {j(14, "a"), j(14, "b"), j(5, "c"), j(12, "d")},
       {"8x", "12d", "14a", "5c", "0"}},
      {"no rotation marker", {j(8, "x")}, gated, all_run},
      {"an empty rotation marker", {j(8, "x")}, gated, all_run, base::Bytes{}},
      {"a rotation marker of one zero byte", {j(8, "x")}, gated, all_run, base::Bytes{0}},
      {"a rotation marker of one non-zero byte",
       {j(8, "x")},
       gated,
       held_back,
       base::Bytes{1},
       false,
       3},
      {"a rotation marker of two zero bytes",
       {j(8, "x")},
       gated,
       held_back,
       base::Bytes{0, 0},
       false,
       3},
  };
}

TEST(WorkerLoop, QueueInRunOrderOut) {
  for (const OrderCase& c : order_cases()) {
    SCOPED_TRACE(c.name);
    JobOrder one;  // a fresh profile and worker per case
    one.run(c);
  }
}

// Posts from four threads at once: every arm call runs on the worker thread, never two at a
// time.
TEST(WorkerLoop, JobsFromFourThreadsRunOneAtATimeOnTheWorkerThread) {
  WorkerHarness h;
  std::atomic<int> running{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> elsewhere{0};
  JobArms arms;
  for (uint8_t tag : {5, 8, 11, 12}) {
    arms[tag] = [&](JobContext&, Job& job) {
      if (running.fetch_add(1) != 0) ++overlaps;
      if (thread_name() != "messaging-worke") ++elsewhere;
      std::this_thread::sleep_for(100us);
      h.record_.add(job_label(job));
      running.fetch_sub(1);
    };
  }
  auto worker = h.spawn(WorkerHooks{.arms = arms}, {.mailbox_refresh = h.recording_refresh()});
  ASSERT_TRUE(worker);
  std::vector<std::thread> posters;
  for (int p = 0; p < 4; ++p) {
    posters.emplace_back([&worker, p] {
      for (int i = 0; i < 25; ++i) {
        std::string n = std::to_string(p) + "." + std::to_string(i);
        switch ((p + i) % 4) {
          case 0:
            worker->sync(target(), n);
            break;
          case 1:
            worker->accept_contact(n);
            break;
          case 2:
            worker->publish(target(), n);
            break;
          default:
            worker->group_send(target(), "g", "mb", n, "t");
        }
      }
    });
  }
  for (std::thread& poster : posters) poster.join();
  worker->refresh_mailbox();
  ASSERT_TRUE(h.record_.wait_for("0"));
  worker->shutdown();
  EXPECT_EQ(h.record_.entries().size(), 101u);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(elsewhere.load(), 0);
}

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

TEST(WorkerLoop, StartUpSealsMediaFailsAbandonedUploadsAndRefreshesAfterUnlock) {
  WorkerHarness h;
  auto attachments = h.dir_.path() / "attachments";
  std::filesystem::create_directories(attachments);
  {
    std::ofstream(attachments / "note.txt") << "plain";
    auto db = h.open_own();
    base::Bytes body = messenger_app::messaging::encrypt_history(
        h.history_key_, messenger_app::messaging::attachment_row_body("a.bin", 3));
    ASSERT_TRUE(store::put_chat_message(db, {.message_id = "up",
                                             .chat_id = "c",
                                             .direction = "out",
                                             .relay_envelope_id = std::nullopt,
                                             .status = store::kStatusSending,
                                             .body = body}));
  }
  auto refresh = MailboxRefresh::join(
      MailboxRefreshBudget::create(),
      [&](store::EncryptedDb&, const CancellationFlags&) { h.record_.add("refresh"); });
  refresh.set_after_unlock([&](store::EncryptedDb& db, const CancellationFlags& flags) {
    auto rows = MUST(store::list_chat_messages(db, "c"));
    h.record_.add("after-unlock " + rows.at(0).status + (flags.cancel_raised() ? " cancel" : ""));
  });
  auto worker = h.spawn(WorkerHooks{}, {.mailbox_refresh = std::move(refresh)});
  ASSERT_TRUE(worker);
  worker->refresh_mailbox();
  ASSERT_TRUE(h.record_.wait_for_count(2));
  worker->shutdown();
  // Start-up runs the after-unlock refresh once, after the abandoned upload was failed; the
  // refresh job runs it again (not the periodic refresh).
  EXPECT_EQ(h.record_.entries(),
            (std::vector<std::string>{"after-unlock Failed", "after-unlock Failed"}));
  EXPECT_FALSE(std::filesystem::exists(attachments / "note.txt"));
  EXPECT_EQ(messenger_app::media::list_media_stems(attachments).size(), 1u);
}

// A confirmation that an arm leaves pending wakes the idle worker when it is due, runs with no
// data scope and with the transport the policy gives.
TEST(WorkerLoop, DueConfirmationsWakeTheIdleWorker) {
  WorkerHarness h;
  JobArms arms;
  arms[kTagOf<jobs::ResumeRegistrationConfirms>] = [](JobContext& ctx, Job& job) {
    ctx.pending_confirms.push_back(
        PendingConfirm{.door = {ConfirmDoor::Failover{{"http://127.0.0.1:9"}}},
                       .txid = "ab",
                       .transport = std::get<jobs::ResumeRegistrationConfirms>(job.kind).transport,
                       .due = std::chrono::steady_clock::now()});
  };
  std::vector<std::string> checks;  // the worker thread's until shutdown
  ConfirmStep confirm = [&](JobContext& ctx, PendingConfirm entry) {
    checks.push_back(std::to_string(ctx.race.job_scope.load()) + " " +
                     std::to_string(entry.transport.timeout_secs));
    UiEvent checked{events::RegistrationConfirm{.text = std::to_string(++entry.attempts)}};
    if (entry.attempts < 3) {
      entry.due = std::chrono::steady_clock::now() + 20ms;
      ctx.pending_confirms.push_back(std::move(entry));
    }
    return checked;
  };
  WorkerPolicies policies{.transport_policy = [](store::EncryptedDb&, const TransportConfig&) {
    TransportConfig replaced;
    replaced.timeout_secs = 77;
    return replaced;
  }};
  auto worker = h.spawn(WorkerHooks{.arms = arms, .confirm_step = confirm}, std::move(policies));
  ASSERT_TRUE(worker);
  worker->resume_registration_confirms(TransportConfig::direct());
  ASSERT_TRUE(h.wait_event(*worker, [](const UiEvent& event) {
    return event == UiEvent{events::RegistrationConfirm{.text = "3"}};
  }));
  worker->shutdown();
  EXPECT_EQ(checks, (std::vector<std::string>{"0 77", "0 77", "0 77"}));
}

TEST(WorkerLoop, TransportPolicyReplacesTheTransportOfJobsThatCarryOne) {
  WorkerHarness h;
  JobArms arms;
  for (size_t tag = 3; tag < kJobKinds - 1; ++tag) {
    arms[tag] = [&](JobContext&, Job& job) {
      TransportConfig* transport = job_transport(job);
      h.record_.add(job_label(job) +
                    (transport ? " " + std::to_string(transport->timeout_secs) : " none"));
    };
  }
  WorkerPolicies policies{
      .mailbox_refresh = h.recording_refresh(),
      .transport_policy = [](store::EncryptedDb&, const TransportConfig& given) {
        TransportConfig replaced = given;
        replaced.timeout_secs = given.timeout_secs + 100;
        return replaced;
      }};
  auto worker = h.spawn(WorkerHooks{.arms = arms}, std::move(policies));
  ASSERT_TRUE(worker);
  worker->sync(target("r"), "c");
  worker->accept_contact("c");
  worker->payment_balance(TransportConfig::direct(), "regtest", "gw");
  worker->refresh_mailbox();
  ASSERT_TRUE(h.record_.wait_for("0"));
  worker->shutdown();
  std::string raised = std::to_string(messenger_relay_client::kDefaultTimeoutSecs + 100);
  auto ran = h.record_.entries();
  std::ranges::sort(ran);
  EXPECT_EQ(ran, (std::vector<std::string>{"0", "32 " + raised, "5r " + raised, "8c none"}));
}

// While a rotation recovery is pending a file send is dropped; its staged copy goes with the
// job, so its row ends "Failed" rather than "Sending" for good. A text send keeps its row and
// journal entry for the next resumption.
TEST(WorkerLoop, RotationGateFailsTheRowOfADroppedFileSend) {
  WorkerHarness h;
  {
    auto db = h.open_own();
    ASSERT_TRUE(store::put_blob(db, registration::kRotationRecoveryPendingKey, base::Bytes{1}));
  }
  auto staged = h.dir_.path() / "photo.jpg";
  std::ofstream(staged) << "jpeg";
  auto worker = h.spawn(WorkerHooks{.arms = h.recording_arms(false)});
  ASSERT_TRUE(worker);
  ASSERT_EQ(worker->send_msg("r", TransportConfig::direct(), "c", "mb", "me", "c", "t1", "hi"),
            std::nullopt);
  ASSERT_EQ(worker->send_file("r", TransportConfig::direct(), "c", "mb", "me", "c", "f1",
                              OutgoingFile(staged)),
            std::nullopt);
  UiEvent refused{events::SyncFailed{"all", "identity-rotation-pending"}};
  ASSERT_TRUE(h.wait_event(*worker, [&](const UiEvent& e) { return e == refused; }));
  ASSERT_TRUE(h.wait_event(*worker, [&](const UiEvent& e) { return e == refused; }));
  worker->shutdown();
  EXPECT_TRUE(h.record_.entries().empty());
  auto db = h.open_own();
  std::map<std::string, std::string> status;
  for (const auto& row : MUST(store::list_chat_messages(db, "c")))
    status[row.message_id] = row.status;
  EXPECT_EQ(status, (std::map<std::string, std::string>{{"f1", "Failed"}, {"t1", "Sending"}}));
  EXPECT_EQ(MUST(store::accepted_sends(db)).size(), 1u);
}

TEST(WorkerLoop, IdleDeadline) {
  auto now = std::chrono::steady_clock::now();
  auto due_in = [now](std::chrono::milliseconds in) {
    PendingConfirm entry;
    entry.due = now + in;
    return entry;
  };
  EXPECT_EQ(idle_deadline(now, false, {}), std::nullopt);
  EXPECT_EQ(idle_deadline(now, true, {}), now + 30s);
  std::vector<PendingConfirm> soon = {due_in(40s), due_in(5s)};
  EXPECT_EQ(idle_deadline(now, true, soon), now + 5s);
  EXPECT_EQ(idle_deadline(now, false, soon), now + 5s);
  std::vector<PendingConfirm> late = {due_in(45s)};
  EXPECT_EQ(idle_deadline(now, true, late), now + 30s);
  EXPECT_EQ(idle_deadline(now, false, late), now + 45s);
}

}  // namespace

namespace {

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
