/*
 * Drives the mail sync commands against recorded worker services and checks which jobs they post,
 * when they refuse, and what the page gets back when it polls for events. Jobs are not run here:
 * each post leaves a text line in the services' call list, which sync_calls() filters and the
 * tests compare. The walk tests go further and start real background threads over a generated
 * chain, so they must wait for those threads before reading any result or tearing the fixture
 * down. The polling tests work from the other end, putting events into the worker's feed and
 * draining them through poll_events.
 */
#include "app_lib/conversations/mail_sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "app_lib/conversations/history.h"
#include "app_lib/lan/lan_config.h"
#include "app_lib/network/cover_traffic.h"
#include "app_lib/network_operation.h"
#include "app_lib/swarm_setup/background_walks.h"
#include "app_lib/swarm_setup/testing/generated_chain_walks.h"
#include "json/codec.h"
#include "messenger_app/face/core_session.h"
#include "send_fixture.h"

namespace app_lib {
namespace {

using messenger_app::face::CheckpointState;
using messenger_app::face::Event;
using testing::kRelay;
using namespace std::chrono_literals;

class MailSync : public testing::SendFixture {
 protected:
  // The own mailbox is stored up front; with a configured relay it gives the account sync its
  // target.
  MailSync() { blob("my_mailbox", "mb-own"); }
  // The prefix matches both "sync ..." and "sync-all ..." lines and keeps their order, so an empty
  // result means that neither kind of job was posted.
  std::vector<std::string> sync_calls() const {
    std::vector<std::string> found;
    for (const std::string& call : services.calls)
      if (call.starts_with("sync")) found.push_back(call);
    return found;
  }
  // The recorded lines identify the profile by the last component of its root path.
  const std::string dir = root.path().filename().string();
};

TEST_F(MailSync, SyncChatPostsTheChatsJob) {
  ASSERT_TRUE(sync_chat(*state, "alice").has_value());
  EXPECT_EQ(sync_calls(), std::vector<std::string>{"sync " + dir + " " + std::string(kRelay) +
                                                   " alice"});
}

TEST_F(MailSync, SyncAllPostsTheAccountJob) {
  ASSERT_TRUE(sync_all(app).has_value());
  // The second identical call posts its own job: requests are not merged at this level.
  ASSERT_TRUE(sync_all(app).has_value());
  const std::string posted = "sync-all " + dir + " " + std::string(kRelay);
  EXPECT_EQ(sync_calls(), (std::vector<std::string>{posted, posted}));
}

struct SyncRefusal {
  const char* name;
  // Takes the base fixture, so the generic lambdas in the table can use only what SendFixture
  // makes public.
  std::function<void(testing::SendFixture&)> arrange;
  std::string refusal;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. A failure then shows the case's name and not a dump of its bytes.
void PrintTo(const SyncRefusal& c, std::ostream* out) { *out << c.name; }

class SyncRefused : public MailSync, public ::testing::WithParamInterface<SyncRefusal> {};

// Each state must stop both commands with the same reason, before anything reaches the worker.
TEST_P(SyncRefused, PostsNothing) {
  GetParam().arrange(*this);
  EXPECT_EQ(sync_chat(*state, "alice").error(), GetParam().refusal);
  EXPECT_EQ(sync_all(app).error(), GetParam().refusal);
  EXPECT_TRUE(sync_calls().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, SyncRefused,
    ::testing::Values(
        SyncRefusal{"Locked", [](auto& f) { f.lock_session(); }, "locked"},
        SyncRefusal{"RotationPending", [](auto& f) { f.rotation_pending(); },
                    "identity-rotation-pending"},
        SyncRefusal{"NoRelay", [](auto& f) { f.no_relay(); }, std::string(kNoRelayConfigured)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MailSync, SyncAllDuringARelayChangeIsRefused) {
  std::shared_ptr<messenger_app::face::NetworkActivity> gate = backend().network_activity;
  // The held lease is what makes the change wait: while it lives, admit_change can only queue the
  // change.
  auto lease = gate->try_enter();
  ASSERT_TRUE(lease.has_value());
  auto admission = gate->admit_change({.relay_address = "https://next.example"});
  ASSERT_FALSE(admission.apply_now.has_value());  // queued behind the lease
  // Giving the lease back leaves the change queued, so the refusal that follows comes from the
  // pending change and not from a lease still in use.
  lease.reset();
  EXPECT_EQ(sync_all(app).error(), kNetworkChangeInProgress);
  EXPECT_TRUE(sync_calls().empty());
  // sync_chat takes no lease: it posts, and the worker waits for the change.
  EXPECT_TRUE(sync_chat(*state, "alice").has_value());

  // With the queue emptied the gate admits work again, and the same call succeeds.
  gate->drop_queued("dropped");
  EXPECT_TRUE(sync_all(app).has_value());
}

TEST_F(MailSync, SyncAllWhileAnAuditRunsStillPostsTheJobAndLeavesTheFlag) {
  // exchange returns the earlier value, so this both sets the flag and asserts that nothing had
  // set it before. The flag outlives the test, so it is cleared at the end; otherwise later tests
  // in the process would start with an audit marked as running.
  ASSERT_FALSE(CHECKPOINT_AUDIT_RUNNING.exchange(true));
  EXPECT_TRUE(sync_all(app).has_value());
  EXPECT_EQ(sync_calls().size(), 1u);
  EXPECT_TRUE(CHECKPOINT_AUDIT_RUNNING.load());
  CHECKPOINT_AUDIT_RUNNING.store(false);
}

// The walks that the mail fetch starts, over a generated chain on loopback, with this test's
// gate and audit flag; the stored headers owe the audit of the chain's checkpoint.
struct WalkCase {
  const char* name;
  bool relay;                // a relay is configured: the own mailbox has a target
  bool audit_running;        // an audit runs already
  std::string answer;        // empty: null
  CheckpointState audit;     // the owed audit's state once the walks ended
  bool entry;                // the chain-first entry ran and stored the chain's relays
};
void PrintTo(const WalkCase& c, std::ostream* out) { *out << c.name; }

// Runs sync_all_with on walks bound to this fixture's own network, entry gate and audit flag, so
// the cases do not touch the flag shared by the process.
class SyncAllWalks : public MailSync, public ::testing::WithParamInterface<WalkCase> {
 protected:
  SyncAllWalks() { testing::store_owed_audit(db(), false); }
  // The walk threads use the members below, which are destroyed right after this body. Waiting
  // here keeps them alive long enough even when a test leaves early on a failed assertion.
  ~SyncAllWalks() override { EXPECT_TRUE(walks_ended()); }

  // Neither walk runs any more and their threads gave the session back.
  bool walks_ended() {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // Three things must settle: the entry gate, the audit flag and the number of holders of the
    // session. When the case itself set the flag, no walk will clear it, so it is left out;
    // waiting for it would run into the 60 second deadline.
    while (entry_running() || (audit_running.load() && !GetParam().audit_running) ||
           state.use_count() > state_holders) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
  bool entry_running() {
    // The gate is shared with the walk's thread, so it is read only under the entry's mutex.
    std::lock_guard lock(entry.mutex);
    return entry.gate.running();
  }

  testing::GeneratedChainNetwork network;
  RootlessEntry entry;
  std::atomic<bool> audit_running = false;
  // Built from the three members above, so it must be declared after them.
  BackgroundWalks walks = network.background_walks(entry, audit_running);
  // The count of session holders before any walk starts. A higher count later means that a thread
  // still holds the session.
  const long state_holders = state.use_count();
};

TEST_P(SyncAllWalks, StartWhenDueAndNeverChangeTheAnswer) {
  const WalkCase& c = GetParam();
  if (!c.relay) no_relay();
  audit_running = c.audit_running;
  // The walks are passed in, and the answer is compared at once: it depends on the relay alone,
  // whatever the walks do afterwards.
  auto answer = sync_all_with(app, *state->lock(), walks);
  EXPECT_EQ(answer ? std::string() : answer.error(), c.answer);
  EXPECT_EQ(sync_calls().size(), c.relay ? 1u : 0u);
  // The walks write the audit state and the relays checked below, so these are read only after
  // both have ended.
  ASSERT_TRUE(walks_ended());

  EXPECT_EQ(testing::audit_state(db()), c.audit);
  EXPECT_EQ(audit_running.load(), c.audit_running);
  // The gate is asked only when no relay target was found.
  std::lock_guard lock(entry.mutex);
  EXPECT_EQ(entry.gate.profile().has_value(), !c.relay);
  EXPECT_EQ(network.anchor.requests().size(), c.entry ? 1u : 0u);
  EXPECT_EQ(
      messenger_app::face::core_session().relays().has_fresh_chain_swarm(db(), int64_t(lan::now())),
      c.entry);
  // With a relay found and an audit already running, neither walk is due, so the network must see
  // no request at all.
  if (c.audit_running && !c.entry) {
    EXPECT_EQ(network.gateway_requests(), 0u);  // no walk went out
  }
}

// All four combinations of relay and running audit. The audit ends Verified exactly when none was
// running before, and the entry runs exactly when no relay is configured: "AuditRunningNoRelay"
// therefore leaves the audit Pending but still stores the chain's relays.
INSTANTIATE_TEST_SUITE_P(
    Table, SyncAllWalks,
    ::testing::Values(
        WalkCase{"RelayFound", true, false, "", CheckpointState::Verified, false},
        WalkCase{"NoRelay", false, false, std::string(kNoRelayConfigured),
                 CheckpointState::Verified, true},
        WalkCase{"AuditRunningRelayFound", true, true, "", CheckpointState::Pending, false},
        WalkCase{"AuditRunningNoRelay", false, true, std::string(kNoRelayConfigured),
                 CheckpointState::Pending, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MailSync, PollEventsDrainsOnceInOrder) {
  EXPECT_TRUE(poll_events(app).value().empty());
  services.workers.feed.events.push_back(
      Event{.kind = "send", .chat_id = "alice", .detail = "Sending", .ok = true});
  services.workers.feed.events.push_back(
      Event{.kind = "sync", .chat_id = "all", .count = 3, .ok = true});
  services.workers.feed.events.push_back(
      Event{.kind = "send", .chat_id = "alice", .detail = "Acked", .ok = true});
  const auto drained = poll_events(app).value();
  ASSERT_EQ(drained.size(), 3u);
  // Fields not named here must hold their defaults, so the comparison also catches a stray count
  // or detail.
  EXPECT_EQ(drained[0], (WorkerEvent{.kind = "send", .chat_id = "alice", .detail = "Sending",
                                     .ok = true}));
  EXPECT_EQ(drained[1], (WorkerEvent{.kind = "sync", .chat_id = "all", .count = 3, .ok = true}));
  EXPECT_EQ(drained[2].detail, "Acked");
  EXPECT_TRUE(poll_events(app).value().empty());
}

// Rows a round wrote reach the page as the history shows them, read from the profile's store:
// only rows of the event's chat, each once, in the event's order; one gone since is left out.
TEST_F(MailSync, PollEventsCarryTheArrivedRowsAsTheHistoryShowsThem) {
  thread("alice");
  thread("bob");
  message("alice", "a1", "in", "first");
  message("alice", "a2", "out", "second", "Acked");
  message("bob", "b1", "in", "not alice's");
  // Of the five ids, b1 belongs to bob, "gone" has no row and the second a2 is a repeat, which
  // leaves a2 and then a1.
  services.workers.feed.events.push_back(Event{.kind = "rows",
                                               .chat_id = "alice",
                                               .count = 5,
                                               .ok = true,
                                               .message_ids = {"a2", "b1", "gone", "a1", "a2"}});
  services.workers.feed.events.push_back(
      Event{.kind = "sync", .chat_id = "all", .count = 2, .ok = true});
  const auto drained = poll_events(app).value();
  ASSERT_EQ(drained.size(), 2u);
  EXPECT_EQ(drained[0].kind, "rows");
  EXPECT_EQ(drained[0].chat_id, "alice");
  EXPECT_TRUE(drained[0].ok);
  // For a "rows" event the detail carries the rows themselves, as a JSON array in the form the
  // history uses.
  const auto shown = wire_json::from_json<std::vector<ChatMessage>>(drained[0].detail);
  ASSERT_TRUE(shown) << drained[0].detail;
  ASSERT_EQ(shown->size(), 2u);
  EXPECT_EQ((*shown)[0].body, "second");
  EXPECT_EQ((*shown)[1].body, "first");
  const auto history = list_messages_in(backend(), "alice").value();
  ASSERT_EQ(history.size(), 2u);
  // The indexes cross because the history lists a1 before a2, while the event named a2 first.
  EXPECT_EQ((*shown)[0], history[1]);
  EXPECT_EQ((*shown)[1], history[0]);
  EXPECT_EQ(drained[1], (WorkerEvent{.kind = "sync", .chat_id = "all", .count = 2, .ok = true}));
}

// A locked profile answers with an empty list and not with an error, even though an event is
// waiting in the feed.
TEST_F(MailSync, PollEventsOnALockedProfileIsEmpty) {
  services.workers.feed.events.push_back(Event{.kind = "sync", .chat_id = "all", .ok = true});
  lock_profile();
  EXPECT_TRUE(poll_events(app).value().empty());
  EXPECT_EQ(wire_json::to_json(poll_events(app).value()), "[]");
}

TEST_F(MailSync, AFailedPollEndsTheCallNotTheProgram) {
  services.workers.feed.events.push_back(Event{.kind = "sync", .chat_id = "all", .ok = true});
  services.workers.feed.broken_recv = "channel broke";
  EXPECT_EQ(poll_events(app).error(), "poll_events blocking task failed");
  // The program goes on: once the worker answers again, its events are drained.
  services.workers.feed.broken_recv.reset();
  // The event queued before the failure is still there, so the failed poll did not consume it.
  EXPECT_EQ(poll_events(app).value().size(), 1u);
}

}  // namespace
}  // namespace app_lib
