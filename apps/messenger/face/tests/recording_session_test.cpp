// The recording session over another session: the other's families answer what is not posted to
// a worker, looked up at each call; what is posted is recorded and reaches no family; its workers
// are fake ones whose starts, drops, refreshes, wipes and events the test sees.
#include "messenger_app/face/testing/recording_session.h"

#include <gtest/gtest.h>

#include "messenger_app/face/testing/fake_session.h"

namespace messenger_app::face::testing {
namespace {

// A recording session with two fake sessions to stand under it. The lambda reads over at each
// call, so pointing it at second redirects the session without rebuilding it. It captures this, so
// a Recorded must stay where it was made. The members the session refers to are declared before it
// and so outlive it.
struct Recorded {
  std::vector<std::string> calls;
  FakeSession first;
  FakeSession second;
  Session* over = &first;
  RecordingSession session{calls, [this]() -> Session& { return *over; }};
  base::Secret<32> key = messenger_app::testing::test_key(1);

  // Starts a worker on "/p/<dir>"; the records then name it by dir alone. The result is null when
  // the session is told to refuse workers. The fetch cycle's callbacks are left empty, as only its
  // presence is checked.
  std::unique_ptr<Worker> start(std::string_view dir, bool with_cycle = false) {
    std::optional<FetchCycle> cycle;
    if (with_cycle) cycle = FetchCycle{.shown = {}, .mail_fetch_posted = {}, .next_delay = {}};
    return session.start_worker(
        WorkerStart{.profile_dir = std::filesystem::path("/p") / dir,
                    .database_key = key,
                    .history_key = key,
                    .network_activity = session.network().make_network_activity(),
                    .transport_policy = {},
                    .fetch_cycle = std::move(cycle)});
  }
};

TEST(RecordingSession, PostsAreRecordedAndTheRestReachesTheSessionUnderIt) {
  Recorded r;
  auto worker = r.start("alice");
  ASSERT_TRUE(worker);
  const RelayTarget target{"http://relay", {}};

  (void)r.session.groups().own_pin_disagrees();
  // An empty optional means the job was posted without a refusal.
  EXPECT_EQ(r.session.groups().group_send(*worker, target, "g1", "mb-own", "m1", "hi"),
            std::nullopt);
  // From here on the second session answers, which shows that the one beneath is looked up per
  // call and not kept from the start.
  r.over = &r.second;
  (void)r.session.groups().publish_relay({}, "g1", "http://relay", {});
  r.session.texts().sync(*worker, target, "bob");
  EXPECT_EQ(r.session.texts().send_msg(*worker, target, "bob", "mb-bob", "me", "bob", "m2", "yo"),
            Refusal());
  // Set after the first send, so only the retry is refused. The refusal is what the caller gets
  // back, yet the retry is still recorded, as the two entries in sends show.
  r.session.refuse_send = Refusal("send-store-lock");
  EXPECT_EQ(r.session.texts().retry_msg(*worker, target, "bob", "mb-bob", "me", "bob", "m2"),
            Refusal("send-store-lock"));
  r.session.contacts().accept_contact(*worker, "carol");
  // The reply comes through a channel; the five-second limit keeps a missing one from hanging the
  // test.
  auto accepted =
      r.session.contacts().accept_changed_key(*worker, "carol")->recv_for(std::chrono::seconds(5));
  ASSERT_TRUE(std::holds_alternative<TrustReply>(accepted));
  EXPECT_FALSE(std::get<TrustReply>(accepted).has_value());  // accepted, nothing to show

  // Each question reached only the session that was current when it was asked, and the group send
  // reached neither.
  EXPECT_EQ(r.first.fake_groups.calls, std::vector<std::string>{"own_pin_disagrees"});
  EXPECT_EQ(r.second.fake_groups.calls, std::vector<std::string>{"publish_relay g1"});
  EXPECT_TRUE(r.first.fake_texts.calls.empty());
  EXPECT_TRUE(r.second.fake_texts.calls.empty());
  EXPECT_TRUE(r.second.fake_contacts.calls.empty());
  EXPECT_EQ(r.session.jobs,
            (std::vector<RecordedJob>{
                {"group-send", "alice", "http://relay", {"g1", "mb-own", "m1", "hi"}}}));
  // Asserted before indexing, since a shorter list would be read past its end.
  ASSERT_EQ(r.session.sends.size(), 2u);
  EXPECT_EQ(r.session.sends[0].kind, "text");
  EXPECT_EQ(r.session.sends[0].body, "yo");
  EXPECT_EQ(r.session.sends[1].kind, "retry");
  // Worker starts, syncs and contact posts land here in call order. The group send is in jobs and
  // the two text posts are in sends, so they don't appear.
  EXPECT_EQ(r.calls, (std::vector<std::string>{"spawn-worker alice", "sync alice http://relay bob",
                                               "accept-contact alice carol",
                                               "accept-changed-key alice carol"}));
}

TEST(RecordingSession, ItsWorkersAreCountedFedAndRefusedAsTheTestSays) {
  Recorded r;
  // Two workers on one directory: they are counted together, but only the first brings a fetch
  // cycle.
  auto alice = r.start("alice", true);
  auto again = r.start("alice");
  EXPECT_EQ(r.session.live_workers["alice"], 2);
  EXPECT_EQ(r.session.fetch_cycles.size(), 1u);

  // The feed is shared by the session's workers, so whichever asks first takes the event and the
  // other finds nothing.
  r.session.feed.events.push_back(Event{.kind = "publish"});
  EXPECT_TRUE(again->try_recv());
  EXPECT_FALSE(alice->try_recv());
  alice->refresh_mailbox();
  EXPECT_TRUE(alice->wipe_handle()(WipeChoice{.messages = true}));
  // Replaces the default answer to a wipe, which was success. The handler then decides the reply,
  // and the call list below holds only the wipe made before it was set.
  r.session.wipe = [](WipeChoice) -> WipeReply {
    return base::fail(Error{.kind = TextsError::Store, .detail = "lock"});
  };
  EXPECT_EQ(alice->wipe_handle()(WipeChoice{.messages = true}).error().detail, "lock");
  r.session.feed.broken_recv = "the channel broke";
  EXPECT_THROW(alice->try_recv(), std::runtime_error);

  // Taken before the worker is dropped, so that the flag can still be read afterwards: dropping
  // the worker must raise it.
  auto stop = alice->stop_flag();
  alice.reset();
  EXPECT_TRUE(stop->stop_raised());
  EXPECT_EQ(r.session.live_workers["alice"], 1);
  // A refused start gives a null worker, but the attempt is still recorded as "spawn-worker bob".
  r.session.refuse_worker = true;
  EXPECT_EQ(r.start("bob"), nullptr);
  // Only alice's first worker was dropped by now, hence a single "worker-stopped"; the second is
  // alive until the test ends.
  EXPECT_EQ(r.calls,
            (std::vector<std::string>{"spawn-worker alice fetch-cycle", "spawn-worker alice",
                                      "refresh-mailbox alice", "wipe", "worker-stopped alice",
                                      "spawn-worker bob"}));
}

}  // namespace
}  // namespace messenger_app::face::testing
