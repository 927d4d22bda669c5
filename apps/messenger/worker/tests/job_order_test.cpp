// The order the worker loop runs queued jobs in: wipes ahead of the queue, coalesced syncs and
// cover pings, resumed sends, priority jobs and the rotation gate, one table case per order.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "json/codec.h"
#include "messenger_app/messaging/attachment_rows.h"
#include "messenger_app/registration/rotation_flags.h"
#include "messenger_app/worker/worker_main.h"
#include "messenger_store/accepted_sends.h"
#include "messenger_store/kv.h"
#include "worker_harness.h"

namespace {

using namespace messenger_app::runtime;
using namespace messenger_app::runtime::testing;
using namespace std::chrono_literals;
namespace store = messenger_store;
namespace registration = messenger_app::registration;

// Builds a job that the record can name again: a job that runs is recorded as its tag plus its
// label, so tag 5 with "a" reads "5a". The label sits in the job's own name or id where it has
// one, otherwise in its target. Tag 0 takes no label.
Job job(uint8_t tag, const std::string& label) {
  switch (tag) {
    case 0:
      return Job{jobs::RefreshMailbox{}};
    case 2:
      return Job{jobs::ResumePendingSends{target(label)}};
    case 3:
      // These are the fields that journal() seals, with the label as message id, so a send resumed
      // from the journal as m1 is recorded as "3m1", just like one posted here.
      return Job{jobs::SendMsg{target(), {"c", "mb", "me", "c", label, "hi"}}};
    case 4:
      return Job{jobs::SendFile{target(),
                                {"c", "mb", "me", "c", label, "", 0, 0, 0, "staged"},
                                OutgoingFile("/nonexistent/staged")}};
    case 5:
      return Job{jobs::Sync{target(label), label, label}};
    case 6:
      return Job{jobs::SyncAll{target(label)}};
    case 8:
      return Job{jobs::AcceptContact{label, make_channel<TrustReply>().first}};
    case 9:
      return Job{jobs::AcceptChangedKey{label, make_channel<TrustReply>().first}};
    case 10:
      return Job{jobs::DeclineContact{label, make_channel<TrustReply>().first}};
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

// Holds a recipe for a job, not the job itself. The case table is built from initializer lists,
// which copy their elements, and one list serves five cases, so each posting makes a job of its
// own.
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
  // The whole record in order: tag plus label for a job, "W" for a wipe and "0" for the closing
  // refresh.
  std::vector<std::string> ran;
  // Without a value no marker is written at all, while empty bytes write an empty marker; the
  // table has a case for each.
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
      // The block closes this connection before the worker starts, and by then everything the
      // worker has to find in the profile is written.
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
    // Runs when a wipe drains queued work, so the "W" it adds shows the wipe's place among the
    // jobs.
    policies.wiped_queue_drains.mls_outbox = [this](std::string_view) { record_.add("W"); };
    auto worker = spawn(WorkerHooks{.arms = recording_arms()}, std::move(policies));
    ASSERT_TRUE(worker);
    WipeHandle handle = worker->wipe_handle();
    for (const Posted& posted : c.first) handle.jobs.send(posted.make());
    // If the second batch were posted before the worker is held, the worker could take its jobs
    // one at a time and the order would hang on timing. The result is asserted only once the gate
    // is open, as returning earlier would leave the arm waiting.
    bool held = holding_.wait_for(5s);
    for (const Posted& posted : c.second) handle.jobs.send(posted.make());
    handle.jobs.send(job(0, ""));  // runs after everything else
    release_.open();
    ASSERT_TRUE(held);
    // The refresh is posted last and expected last, so once "0" is recorded the jobs before it
    // have had their turn.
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

// In the first case the wipe drops 6a, 5b, 8c, 12e, 14g, 3h and 16j, keeps 11d, 18f and 39i, and
// leaves 5k and 3l alone because they were posted after it. In the coalescing case 6c folds into
// 6a, 14e into 14b and 39f into 39d, yet 6a still runs since 6run had already started. A
// resumption has no entry of its own: 2r shows as 3m1 and 3m2.
std::vector<OrderCase> order_cases() {
  // With a rotation pending only 9b and 10d of these five run; 5a, 11c and 4e are refused, hence
  // the 3 refusals. A marker that is empty or a single zero byte counts as no rotation, but two
  // zero bytes hold jobs back. With the gate open, 9b and 4e overtake 5a.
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
    // A fatal assertion inside run() leaves only that call, so the later cases still run and the
    // trace names the one that failed.
    SCOPED_TRACE(c.name);
    JobOrder one;  // a fresh profile and worker per case
    one.run(c);
  }
}

}  // namespace
