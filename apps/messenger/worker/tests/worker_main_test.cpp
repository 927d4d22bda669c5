/*
 * Runs the worker loop against a real profile database and checks its threading, start-up work,
 * timers, network gate, transport policy and rotation gate, and idle_deadline by itself. The loop
 * tests share one shape: seed the profile, spawn a worker with arms and policies, post jobs, wait
 * for a record entry, an event or a counter, shut down, then compare. Locals captured by reference
 * are declared before the worker, so they are destroyed after it.
 */
#include "messenger_app/worker/worker_main.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <map>
#include <thread>

#include "messenger_app/media/media_store.h"
#include "messenger_app/messaging/attachment_rows.h"
#include "messenger_app/registration/rotation_flags.h"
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
      // fetch_add returns the value before the increment, so anything but 0 means that another arm
      // call had not yet reached its fetch_sub.
      if (running.fetch_add(1) != 0) ++overlaps;
      // Linux keeps at most 15 characters of a thread name plus the terminator, hence the cut-off
      // word.
      if (thread_name() != "messaging-worke") ++elsewhere;
      // The pause widens the window in which two overlapping calls would be noticed.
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
        // A distinct value such as "2.13" keeps the posts different from one another; the total
        // below counts on none being merged.
        std::string n = std::to_string(p) + "." + std::to_string(i);
        // Each thread starts at a different kind. Thread p posts its kind p seven times and the
        // other three six times, which gives 7 + 3 * 6 = 25 jobs of each kind over the four
        // threads.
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
            EXPECT_EQ(worker->group_send(target(), "g", "mb", n, "t"), std::nullopt);
        }
      }
    });
  }
  for (std::thread& poster : posters) poster.join();
  // Posted after the joins, so the 100 jobs are already handed over when the refresh follows them.
  // With its "0" the record holds 101 entries.
  worker->refresh_mailbox();
  ASSERT_TRUE(h.record_.wait_for("0"));
  worker->shutdown();
  EXPECT_EQ(h.record_.entries().size(), 101u);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(elsewhere.load(), 0);
}

// Seeds a profile as an interrupted run could leave it, with a plain file among the attachments
// and an outgoing attachment still marked as sending, and checks what start-up makes of both.
TEST(WorkerLoop, StartUpSealsMediaFailsAbandonedUploadsAndRefreshesAfterUnlock) {
  WorkerHarness h;
  auto attachments = h.dir_.path() / "attachments";
  std::filesystem::create_directories(attachments);
  {
    // The temporary stream closes at the end of the statement, so the whole file is on disk before
    // the worker starts. The enclosing block likewise ends the test's own database handle before
    // the spawn.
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
  // This callback would record "refresh"; the expected list has no such entry, which shows that
  // the after-unlock callback ran in its place.
  auto refresh = MailboxRefresh::join(
      MailboxRefreshBudget::create(),
      [&](store::EncryptedDb&, const CancellationFlags&) { h.record_.add("refresh"); });
  refresh.set_after_unlock([&](store::EncryptedDb& db, const CancellationFlags& flags) {
    auto rows = MUST(store::list_chat_messages(db, "c"));
    // The row's status is read inside the callback, so the entry shows what the database held at
    // that moment. A raised cancel flag would add " cancel" and fail the comparison.
    h.record_.add("after-unlock " + rows.at(0).status + (flags.cancel_raised() ? " cancel" : ""));
  });
  auto worker = h.spawn(WorkerHooks{}, {.mailbox_refresh = std::move(refresh)});
  ASSERT_TRUE(worker);
  worker->refresh_mailbox();
  // Waits for a count because both entries have the same text: waiting for the text would already
  // succeed after the start-up run.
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
  // The arm only queues the entry and returns. It is due at once, and the confirm step has to be
  // reached from the loop, as no further job is posted.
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
    // The attempt count is raised before it is reported and compared, so the three runs report
    // "1", "2" and "3". The first two put the entry back, due 20 ms later; the third drops it and
    // the chain ends.
    UiEvent checked{events::RegistrationConfirm{.text = std::to_string(++entry.attempts)}};
    if (entry.attempts < 3) {
      entry.due = std::chrono::steady_clock::now() + 20ms;
      ctx.pending_confirms.push_back(std::move(entry));
    }
    return checked;
  };
  // Ignores the given transport and returns a fixed timeout of 77, so a check that reads "0 77"
  // proves both job scope 0 and a transport that went through the policy.
  WorkerPolicies policies{.transport_policy = [](store::EncryptedDb&, const TransportConfig&) {
    TransportConfig replaced;
    replaced.timeout_secs = 77;
    return replaced;
  }};
  auto worker = h.spawn(WorkerHooks{.arms = arms, .confirm_step = confirm}, std::move(policies));
  ASSERT_TRUE(worker);
  worker->resume_registration_confirms(TransportConfig::direct());
  // Events "1" and "2" are passed over and kept in the harness; "3" is the last one, so the list
  // of checks is complete by then.
  ASSERT_TRUE(h.wait_event(*worker, [](const UiEvent& event) {
    return event == UiEvent{events::RegistrationConfirm{.text = "3"}};
  }));
  worker->shutdown();
  EXPECT_EQ(checks, (std::vector<std::string>{"0 77", "0 77", "0 77"}));
}

// The worker keeps the fetch cycle's clock itself: each round is asked on the worker thread once
// the delay drawn after the one before has passed, also while jobs come and go between them, and
// the jobs it gives are the worker's own, taken like a posted one.
TEST(WorkerLoop, TheFetchCycleRunsOnTheWorkersOwnClock) {
  WorkerHarness h;
  using Clock = std::chrono::steady_clock;
  std::mutex mutex;
  std::vector<std::pair<Clock::time_point, std::thread::id>> starts;  // under mutex
  std::condition_variable started;
  WorkerPolicies policies{
      .fetch_cycle = FetchCycle{.round =
                                    [&](messenger_store::EncryptedDb&, const CancellationFlags&) {
                                      std::lock_guard lock(mutex);
                                      // The time and thread are taken inside the callback, under
                                      // the lock, because the test thread reads the same vector
                                      // while it waits.
                                      starts.emplace_back(Clock::now(), std::this_thread::get_id());
                                      started.notify_all();
                                      std::vector<Job> jobs;
                                      // Relay "f" marks the jobs that come from a round, while the
                                      // posted sync uses "r", so the labels "6f" and "5r" tell the
                                      // two sources apart.
                                      jobs.push_back(Job{jobs::SyncAll{target("f")}});
                                      return jobs;
                                    },
                                .next_delay = [] { return 40ms; }}};
  auto worker = h.spawn(WorkerHooks{.arms = h.recording_arms(false)}, std::move(policies));
  ASSERT_TRUE(worker);
  worker->sync(target("r"), "c");
  {
    std::unique_lock lock(mutex);
    // Four starts give at least three gaps to measure, so this takes 120 ms or more.
    ASSERT_TRUE(started.wait_for(lock, 5s, [&] { return starts.size() >= 4; }));
  }
  EXPECT_TRUE(h.record_.wait_for("5r"));
  EXPECT_TRUE(h.record_.wait_for("6f"));
  worker->shutdown();
  std::lock_guard lock(mutex);
  for (size_t i = 1; i < starts.size(); ++i) {
    // Only the lower bound is checked, since a busy machine may delay a round by any amount.
    EXPECT_GE(starts[i].first - starts[i - 1].first, 40ms) << "cycle " << i;
    EXPECT_EQ(starts[i].second, starts[0].second);
  }
  EXPECT_NE(starts[0].second, std::this_thread::get_id());
}

// A relay-settings change that holds the network gate skips the rounds due meanwhile; the clock
// goes on, and the first round after the change is asked again.
TEST(WorkerLoop, ASettingsChangeSkipsTheFetchRoundsDueMeanwhile) {
  WorkerHarness h;
  NetworkActivity activity;
  // Admitted before the worker is spawned, so that no round can slip through before the gate is
  // held.
  auto change = activity.admit_change({.relay_address = "https://relay.example:8443"});
  ASSERT_TRUE(change.apply_now);
  std::atomic<int> rounds{0};
  WorkerPolicies policies{
      .network_activity = activity,
      .fetch_cycle = FetchCycle{.round =
                                    [&](messenger_store::EncryptedDb&, const CancellationFlags&) {
                                      ++rounds;
                                      return std::vector<Job>{};
                                    },
                                .next_delay = [] { return 10ms; }}};
  auto worker = h.spawn(WorkerHooks{.arms = h.recording_arms(false)}, std::move(policies));
  ASSERT_TRUE(worker);
  // With a delay of 10 ms, about ten rounds fall due in this time, and the counter must still be
  // 0.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(rounds.load(), 0);
  // Dropping the held change opens the gate. The loop below then polls for up to 5 s, as the next
  // round comes by the worker's clock.
  change.apply_now.reset();
  auto until = std::chrono::steady_clock::now() + 5s;
  while (rounds.load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_GT(rounds.load(), 0);
  worker->shutdown();
}

TEST(WorkerLoop, TransportPolicyReplacesTheTransportOfJobsThatCarryOne) {
  WorkerHarness h;
  JobArms arms;
  for (size_t tag = 3; tag < kJobKinds - 1; ++tag) {
    arms[tag] = [&](JobContext&, Job& job) {
      // A job without a transport gives a null pointer here and is recorded with " none", as the
      // accepted contact is.
      TransportConfig* transport = job_transport(job);
      h.record_.add(job_label(job) +
                    (transport ? " " + std::to_string(transport->timeout_secs) : " none"));
    };
  }
  WorkerPolicies policies{
      .mailbox_refresh = h.recording_refresh(),
      .transport_policy = [](store::EncryptedDb&, const TransportConfig& given) {
        TransportConfig replaced = given;
        // Adds to the given value instead of setting a fixed one, so the result also shows that
        // the policy was handed the transport of the job.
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
  // The test makes no claim about the order of the jobs. The sort is by text, not by number, so
  // "32" comes before "5r".
  std::ranges::sort(ran);
  EXPECT_EQ(ran, (std::vector<std::string>{"0", "32 " + raised, "5r " + raised, "8c none"}));
}

// While a rotation recovery is pending sends are dropped; a text and a file keep their rows and
// journal entries for the next resumption, the file its kept copy.
TEST(WorkerLoop, RotationGateKeepsTheJournalEntriesOfDroppedSends) {
  WorkerHarness h;
  {
    auto db = h.open_own();
    // Written before the spawn, so the gate is already closed when the first send is posted.
    ASSERT_TRUE(store::put_blob(db, registration::kRotationRecoveryPendingKey, base::Bytes{1}));
  }
  auto staged = h.dir_.path() / "photo.jpg";
  std::ofstream(staged) << "jpeg";
  auto worker = h.spawn(WorkerHooks{.arms = h.recording_arms(false)});
  ASSERT_TRUE(worker);
  // An empty result means that the send was accepted. The refusal comes later, as an event, when
  // the worker drops the job.
  ASSERT_EQ(worker->send_msg("r", TransportConfig::direct(), "c", "mb", "me", "c", "t1", "hi"),
            std::nullopt);
  ASSERT_EQ(worker->send_file("r", TransportConfig::direct(), "c", "mb", "me", "c", "f1",
                              OutgoingFile(staged)),
            std::nullopt);
  UiEvent refused{events::SyncFailed{"all", "identity-rotation-pending"}};
  ASSERT_TRUE(h.wait_event(*worker, [&](const UiEvent& e) { return e == refused; }));
  // The same wait again on purpose: the first one consumed a single refusal, and two sends were
  // dropped.
  ASSERT_TRUE(h.wait_event(*worker, [&](const UiEvent& e) { return e == refused; }));
  worker->shutdown();
  EXPECT_TRUE(h.record_.entries().empty());
  auto db = h.open_own();
  std::map<std::string, std::string> status;
  for (const auto& row : MUST(store::list_chat_messages(db, "c")))
    status[row.message_id] = row.status;
  EXPECT_EQ(status, (std::map<std::string, std::string>{{"f1", "Sending"}, {"t1", "Sending"}}));
  EXPECT_EQ(MUST(store::accepted_sends(db)).size(), 2u);
}

// The deadline is the earliest of the due times and, when the flag is set, a cap 30 s from now.
// With neither there is no deadline, and the loop may sleep until it is woken.
TEST(WorkerLoop, IdleDeadline) {
  auto now = std::chrono::steady_clock::now();
  auto due_in = [now](std::chrono::milliseconds in) {
    PendingConfirm entry;
    entry.due = now + in;
    return entry;
  };
  EXPECT_EQ(idle_deadline(now, false, {}), std::nullopt);
  EXPECT_EQ(idle_deadline(now, true, {}), now + 30s);
  // The later entry stands first, so taking the front of the list instead of the minimum would
  // give 40 s and fail.
  std::vector<PendingConfirm> soon = {due_in(40s), due_in(5s)};
  EXPECT_EQ(idle_deadline(now, true, soon), now + 5s);
  EXPECT_EQ(idle_deadline(now, false, soon), now + 5s);
  // An entry due after 45 s shows the cap at work: 30 s with the flag, the full 45 s without it.
  std::vector<PendingConfirm> late = {due_in(45s)};
  EXPECT_EQ(idle_deadline(now, true, late), now + 30s);
  EXPECT_EQ(idle_deadline(now, false, late), now + 45s);
}

}  // namespace
