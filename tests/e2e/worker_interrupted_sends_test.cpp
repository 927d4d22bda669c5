// Sends of profiles on their real messaging workers cut short: a send cut off by a stop after
// the relay took it is sent again by the resumption after a respawn and B shows it once; a file
// send held by a slow relay ends Failed when a contacts wipe cuts it short; MLS Welcomes and a
// commit that could not go out before a restart go out after it, and the members join; MLS
// texts that could not go in an outage or before a restart go after it, each shown once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/encoding.h"
#include "forwarding_relay.h"
#include "messenger_app/media/outgoing_staging.h"
#include "messenger_app/messaging/blinding_key.h"
#include "messenger_app/mls/account.h"
#include "messenger_app/mls/outbox.h"
#include "messenger_relay_client/testing/fake_relay.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/kv.h"
#include "worker_profile.h"

namespace e2e {
namespace {

namespace routing = messenger_app::swarm_routing;
namespace runtime = messenger_app::runtime;
namespace events = runtime::events;
namespace rc = messenger_relay_client;
using runtime::UiEvent;
using namespace std::chrono_literals;

// A relay in front of the real one that, once armed, holds the answer to the next enqueue after
// the real relay took the envelope, until the client hangs up and the test lets it go.
class HoldingRelay {
 public:
  explicit HoldingRelay(std::string real)
      : front_(std::move(real), {.after = [this](const ForwardingRelay::Request& request) {
                 hold_if_armed(request);
               }}) {}

  std::string base() const { return front_.base(); }
  void hold_next_enqueue() { armed_ = true; }
  bool wait_held() { return held_.wait_for(20s); }
  void release() { released_.open(); }

 private:
  void hold_if_armed(const ForwardingRelay::Request& request) {
    const bool enqueue = request.path.find("enqueue") != std::string::npos;
    if (enqueue && armed_.exchange(false)) {
      held_.open();
      (void)released_.wait_for(20s);
    }
  }

  std::atomic<bool> armed_{false};
  Latch held_;
  Latch released_;
  ForwardingRelay front_;
};

// A relay in front of the real one that, while it refuses, answers every enqueue 503 without
// passing it on; polls and everything else go through. Armed for a mailbox, it answers 503 to
// the next enqueue to it after the real relay took it: an answer lost on its way back.
class RefusingRelay {
 public:
  using Request = ForwardingRelay::Request;
  using Answer = ForwardingRelay::Answer;

  explicit RefusingRelay(std::string real)
      : front_(std::move(real), {.answer_here = [this](const Request& r) { return refused(r); },
                                 .instead = [this](const Request& r) { return lost(r); }}) {}

  std::string base() const { return front_.base(); }
  void refuse(bool refusing) { refusing_ = refusing; }
  void lose_next_answer_to(std::string mailbox) {
    std::lock_guard lock(mutex_);
    lose_for_ = std::move(mailbox);
  }
  bool lost_one() const { return lost_one_; }

 private:
  static bool enqueue(const Request& request) {
    return request.path.find("enqueue") != std::string::npos;
  }
  static Answer busy() { return {503, R"({"error":"relay busy"})"}; }
  std::optional<Answer> refused(const Request& request) const {
    if (!refusing_ || !enqueue(request)) return std::nullopt;
    return busy();
  }
  std::optional<Answer> lost(const Request& request) {
    std::lock_guard lock(mutex_);
    if (lose_for_.empty() || !enqueue(request) || request.body.find(lose_for_) == std::string::npos)
      return std::nullopt;
    lose_for_.clear();
    lost_one_ = true;
    return busy();
  }

  std::atomic<bool> refusing_{false};
  std::atomic<bool> lost_one_{false};
  std::mutex mutex_;
  std::string lose_for_;  // guarded by mutex_
  ForwardingRelay front_;
};

// The group's epoch in the profile's MLS state; none without the group.
std::optional<uint64_t> epoch_of(Profile& p, const std::string& gid_hex) {
  auto provider = MUST(messenger_app::mls::load_account(p.db()));
  auto group = messenger_app::mls::load_group(*provider, MUST(base::from_hex(gid_hex)));
  if (!group) return std::nullopt;
  return group->epoch();
}

// No pause before a send, and retries within a fraction of a second.
runtime::ArmSettings quick() {
  return {.jitter = {.random = [] { return std::optional<uint64_t>(0); },
                     .sleep = [](std::chrono::milliseconds) {}},
          .send_retry = {.first = 50ms, .longest = 200ms}};
}

// The next state that the worker reports for its message `id` (a status or "Failed"), or with
// `settled` the next but "WaitingForNetwork".
std::string next_state(Profile& p, std::string_view id, bool settled = false) {
  auto event = p.wait_for([&](const UiEvent& e) {
    const auto* status = std::get_if<events::SendStatus>(&e.kind);
    const auto* failed = std::get_if<events::SendFailed>(&e.kind);
    if (status && status->message_id == id)
      return !settled || status->status != messenger_app::messaging::ChatStatus::WaitingForNetwork;
    return failed && failed->message_id == id;
  });
  if (!event) return "no event";
  if (const auto* status = std::get_if<events::SendStatus>(&event->kind))
    return std::string(messenger_app::messaging::name(status->status));
  return "Failed";
}

// Then the group's texts through the roads of one-to-one texts: one that no relay took while
// the relay refused waits and goes by itself when it is back; one the sender's program ends
// under while it waits goes after the start; one whose answer from a member's relay was lost
// goes to that member again, who shows it once; one whose group changed meanwhile (a member
// removed) ends "Failed" with that reason. Each member shows each text that went once.
TEST_F(WorkersTalk, MlsWelcomesAndACommitQueuedBeforeARestartAreSentAfterItAndTextsToo) {
  RefusingRelay front(relay_->base);
  auto bob = person("mb-bob");
  auto carol = person("mb-carol");
  Profile alice("mb-alice");
  alice.use({routing::testing::endpoint("front", front.base())}, front.base());
  alice.start();
  alice.publish();
  // A sync job drains the MLS outbox after the poll it reports; the next job, and so the second
  // sync's count, comes once that is over.
  auto synced = [](Profile& p) {
    p.sync_all();
    p.sync_all();
  };
  for (Profile* friend_ : {bob.get(), carol.get()}) {
    const std::string id = friend_->mailbox().substr(3), chat = "chat-" + id;
    alice.contact(id, chat);
    ASSERT_EQ(alice.send(id, friend_->mailbox(), chat, "hi-" + id, "hello"), std::nullopt);
    ASSERT_TRUE(alice.next<events::SendStatus>());
    EXPECT_EQ(friend_->sync_all(), 1u);
    const auto [request, request_chat] = friend_->request_from(alice.mailbox());
    friend_->worker().accept_contact(request);
    ASSERT_EQ(friend_->send(request, alice.mailbox(), request_chat, "re-" + id, "hi"),
              std::nullopt);
    ASSERT_TRUE(friend_->next<events::SendStatus>());
    // Where A writes to the contact, as a contact card would have told it.
    MUST(messenger_store::put_blob(alice.db(), "mb:" + id, base::as_bytes(friend_->mailbox())));
  }
  alice.sync_all();

  // The owner's requests out, the invitees' key packages back.
  const std::vector<std::string> members = {"bob:mb-bob", "carol:mb-carol"};
  alice.worker().mls_create(alice.target(), "team", members);
  auto created = alice.wait_for([](const UiEvent& event) {
    const auto* count = std::get_if<events::SyncCount>(&event.kind);
    return count && count->chat_id.starts_with("mls:");
  });
  ASSERT_TRUE(created);
  const std::string gid = std::get<events::SyncCount>(created->kind).chat_id.substr(4);
  EXPECT_EQ(std::get<events::SyncCount>(created->kind).count, 0u);  // every request went out
  synced(*bob);
  synced(*carol);

  // The owner takes both key packages while no send of it gets through: the Welcome for B, then
  // a commit for B and the Welcome for C stay queued, and the program stops.
  front.refuse(true);
  synced(alice);
  std::vector<std::string> queued_for;
  for (const auto& item : MUST(messenger_app::mls::queued_out(alice.db())))
    queued_for.push_back(item.mailbox);
  EXPECT_EQ(queued_for, (std::vector<std::string>{"mb-bob", "mb-bob", "mb-carol"}));
  EXPECT_EQ(epoch_of(alice, gid), 2u);
  alice.stop();

  front.refuse(false);
  alice.start();
  synced(alice);
  EXPECT_TRUE(MUST(messenger_app::mls::queued_out(alice.db())).empty());
  bob->sync_all();
  carol->sync_all();
  EXPECT_EQ(epoch_of(*bob, gid), 2u);
  EXPECT_EQ(epoch_of(*carol, gid), 2u);

  const std::string chat = "mls:" + gid;
  alice.stop();
  alice.start(quick());
  front.refuse(true);
  ASSERT_EQ(alice.worker().mls_send(alice.target(), gid, "t1", "in the outage"), std::nullopt);
  EXPECT_EQ(next_state(alice, "t1"), "WaitingForNetwork");
  EXPECT_EQ(alice.status_of(chat, "t1"), "WaitingForNetwork");
  front.refuse(false);
  EXPECT_EQ(next_state(alice, "t1", true), "Degraded");

  front.refuse(true);
  ASSERT_EQ(alice.worker().mls_send(alice.target(), gid, "t2", "across a restart"), std::nullopt);
  EXPECT_EQ(next_state(alice, "t2"), "WaitingForNetwork");
  alice.stop();
  front.refuse(false);
  alice.start(quick());
  alice.worker().resume_pending_sends(alice.target());
  EXPECT_EQ(next_state(alice, "t2", true), "Degraded");

  front.lose_next_answer_to(carol->mailbox());
  ASSERT_EQ(alice.worker().mls_send(alice.target(), gid, "t3", "carol's answer lost"),
            std::nullopt);
  EXPECT_EQ(next_state(alice, "t3"), "Degraded");  // Bob took it; Carol's copy goes again
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (alice.pending_sends() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(alice.pending_sends(), 0u);

  front.refuse(true);
  ASSERT_EQ(alice.worker().mls_send(alice.target(), gid, "t4", "before the group changed"),
            std::nullopt);
  EXPECT_EQ(next_state(alice, "t4"), "WaitingForNetwork");
  // The removal's commit moves A's group on at once; it reaches no member while the relay
  // refuses.
  alice.worker().mls_remove(alice.target(), gid, carol->mailbox());
  ASSERT_TRUE(alice.wait_for([&](const UiEvent& e) {
    const auto* failed = std::get_if<events::SyncFailed>(&e.kind);
    return failed && failed->chat_id == chat;
  }));
  front.refuse(false);
  EXPECT_EQ(next_state(alice, "t4", true), "Failed");
  EXPECT_EQ(alice.status_of(chat, "t4"), "Failed");
  EXPECT_EQ(messenger_store::get_text(alice.db(), "send_failure:t4"), "group-changed");

  const std::vector<std::string> went = {"in the outage", "across a restart",
                                         "carol's answer lost"};
  EXPECT_TRUE(front.lost_one());
  for (Profile* member : {bob.get(), carol.get()}) {
    // The group sync reads the group's traffic, the MLS texts among it.
    member->worker().group_sync(member->target(), member->mailbox(),
                                base::SecretBytes(MUST(messenger_store::get_blob(
                                    member->db(), messenger_store::kOwnerTokenKey))));
    ASSERT_TRUE(member->wait_for([](const UiEvent& event) {
      const auto* count = std::get_if<events::SyncCount>(&event.kind);
      return count && count->chat_id == "groups";
    }));
    EXPECT_EQ(member->bodies(chat), went) << member->mailbox();
  }
}

TEST_F(WorkersTalk, ASendStoppedAfterTheRelayTookItIsSentAgainAndShownOnce) {
  HoldingRelay front(relay_->base);
  auto bob = person("mb-bob");
  Profile alice("mb-alice");
  alice.use({routing::testing::endpoint("front", front.base())}, front.base());
  alice.start();
  alice.publish();
  alice.contact("bob", "chat-bob");
  ASSERT_EQ(alice.send("bob", bob->mailbox(), "chat-bob", "m1", "first"), std::nullopt);
  ASSERT_TRUE(alice.next<events::SendStatus>());
  EXPECT_EQ(bob->sync_all(), 1u);
  const auto [request, chat] = bob->request_from(alice.mailbox());

  front.hold_next_enqueue();
  ASSERT_EQ(alice.send("bob", bob->mailbox(), "chat-bob", "m2", "second"), std::nullopt);
  ASSERT_TRUE(front.wait_held());
  alice.stop();
  EXPECT_EQ(alice.pending_sends(), 1u);
  EXPECT_EQ(alice.status_of("chat-bob", "m2"), "Sending");
  front.release();

  alice.start();
  alice.worker().resume_pending_sends(alice.target());
  auto status = alice.next<events::SendStatus>();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->message_id, "m2");
  EXPECT_EQ(alice.pending_sends(), 0u);

  bob->sync_all();
  EXPECT_EQ(bob->bodies(chat), (std::vector<std::string>{"first", "second"}));
}

// A's swarm is two relays. The first takes the message but its answer is lost, while the
// second is down: to A no relay took it, and it waits for the network. Once the second is back
// the message goes again under its own id: the first answers that it holds it already, the
// second takes a copy sealed anew. B reads both relays and holds the message once: it drops
// the repeat by its id.
TEST_F(WorkersTalk, AMessageSentAgainUnderItsIdReachesBOnceFromTwoRelays) {
  auto second = start_plain_relay({{"TAVRIN_RELAY_FORWARD_ALLOW_LOOPBACK", "1"}});
  ASSERT_TRUE(second);
  std::atomic<bool> lose_answers{false};
  std::atomic<bool> second_down{false};
  std::atomic<int> lost{0};         // enqueues the first relay took whose answer was lost
  std::atomic<int> second_took{0};  // enqueues the second relay answered

  auto enqueue = [](const ForwardingRelay::Request& request) {
    return request.path.find("enqueue") != std::string::npos;
  };
  ForwardingRelay front(relay_->base, {.instead = [&](const ForwardingRelay::Request& request)
                                           -> std::optional<ForwardingRelay::Answer> {
                          if (!lose_answers || !enqueue(request)) return std::nullopt;
                          ++lost;
                          return ForwardingRelay::Answer{503, ""};
                        }});
  ForwardingRelay back(second->base, {.answer_here = [&](const ForwardingRelay::Request&)
                                          -> std::optional<ForwardingRelay::Answer> {
                                        if (second_down) return ForwardingRelay::Answer{503, ""};
                                        return std::nullopt;
                                      },
                                      .after =
                                          [&](const ForwardingRelay::Request& request) {
                                            if (enqueue(request)) ++second_took;
                                          }});
  const std::vector<routing::testing::RelayEndpoint> both = {
      routing::testing::endpoint("relay0", relay_->base),
      routing::testing::endpoint("relay1", second->base)};
  Profile bob("mb-bob");
  bob.use(both, relay_->base);
  bob.start();
  bob.publish();
  Profile alice("mb-alice");
  alice.use({routing::testing::endpoint("relay0", front.base()),
             routing::testing::endpoint("relay1", back.base())},
            front.base());
  alice.start(runtime::ArmSettings{.jitter = {.random = [] { return std::optional<uint64_t>(0); },
                                              .sleep = [](std::chrono::milliseconds) {}},
                                   .send_retry = {.first = 50ms, .longest = 200ms}});
  alice.publish();
  alice.contact("bob", "chat-bob");
  ASSERT_EQ(alice.send("bob", bob.mailbox(), "chat-bob", "m1", "first"), std::nullopt);
  ASSERT_TRUE(alice.next<events::SendStatus>());
  EXPECT_EQ(bob.sync_all(), 1u);

  lose_answers = true;
  second_down = true;
  const int second_took_before = second_took;
  ASSERT_EQ(alice.send("bob", bob.mailbox(), "chat-bob", "m2", "second"), std::nullopt);
  auto waiting = alice.next<events::SendStatus>();
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->status, messaging::ChatStatus::WaitingForNetwork);
  lose_answers = false;
  second_down = false;
  auto sent = alice.wait_for([](const UiEvent& event) {
    const auto* status = std::get_if<events::SendStatus>(&event.kind);
    return status && status->message_id == "m2" &&
           status->status != messaging::ChatStatus::WaitingForNetwork;
  });
  ASSERT_TRUE(sent);
  EXPECT_EQ(alice.pending_sends(), 0u);
  EXPECT_GE(lost.load(), 1);
  EXPECT_GT(second_took.load(), second_took_before);  // the copy sealed anew

  bob.sync_all();
  const auto [request, chat] = bob.request_from(alice.mailbox());
  EXPECT_EQ(bob.bodies(chat), (std::vector<std::string>{"first", "second"}));
}

// A relay out of room says how long to wait: the message waits for the network at least that
// long, though A's own schedule would try again within a tenth of a second, and goes once the
// relay takes it again.
TEST_F(WorkersTalk, AMessageWaitsAsLongAsTheRelaysRetryAfterAsks) {
  using Clock = std::chrono::steady_clock;
  std::atomic<bool> watching{false};
  std::mutex mutex;
  std::vector<Clock::time_point> asked;  // each enqueue while watched, guarded by mutex
  // Full for the first 1.5 s it is watched, and asking for 2 s each time.
  ForwardingRelay front(relay_->base, {.answer_here = [&](const ForwardingRelay::Request& request)
                                           -> std::optional<ForwardingRelay::Answer> {
                          if (!watching || request.path.find("enqueue") == std::string::npos)
                            return std::nullopt;
                          std::lock_guard lock(mutex);
                          asked.push_back(Clock::now());
                          if (asked.back() - asked.front() >= 1500ms) return std::nullopt;
                          return ForwardingRelay::Answer{507, "{}", "Retry-After: 2\r\n"};
                        }});
  auto bob = person("mb-bob");
  Profile alice("mb-alice");
  alice.use({routing::testing::endpoint("front", front.base())}, front.base());
  alice.start(runtime::ArmSettings{.jitter = {.random = [] { return std::optional<uint64_t>(0); },
                                              .sleep = [](std::chrono::milliseconds) {}},
                                   .send_retry = {.first = 50ms, .longest = 100ms}});
  alice.publish();
  alice.contact("bob", "chat-bob");
  ASSERT_EQ(alice.send("bob", bob->mailbox(), "chat-bob", "m1", "first"), std::nullopt);
  ASSERT_TRUE(alice.next<events::SendStatus>());

  watching = true;
  ASSERT_EQ(alice.send("bob", bob->mailbox(), "chat-bob", "m2", "second"), std::nullopt);
  auto sent = alice.wait_for([](const UiEvent& event) {
    const auto* status = std::get_if<events::SendStatus>(&event.kind);
    return status && status->message_id == "m2" &&
           status->status != messaging::ChatStatus::WaitingForNetwork;
  });
  ASSERT_TRUE(sent);
  watching = false;
  std::lock_guard lock(mutex);
  // The first attempt asks twice at once (with a receipt, then without); the next one comes
  // no sooner than the relay asked.
  ASSERT_GE(asked.size(), 3u);
  const auto again = std::find_if(asked.begin(), asked.end(),
                                  [&](Clock::time_point at) { return at - asked.front() > 500ms; });
  ASSERT_NE(again, asked.end());
  EXPECT_GE(*again - asked.front(), 2s);
  EXPECT_EQ(bob->sync_all(), 2u);
}

// The file's send is journalled as a text's is, so the wipe takes its row and entry with it.
TEST_F(WorkersTalk, AFileSendHeldByASlowRelayGoesWithAContactsWipeThatCutsItShort) {
  rc::testing::FakeRelay slow(rc::testing::FakeAnswer{404, ""});
  Latch held;
  slow.stop_at_request(1, [&] { held.open(); });
  Profile alice("mb-alice");
  alice.use({routing::testing::endpoint("slow", slow.base())}, slow.base());
  alice.contact("bob", "chat-bob");
  alice.start();

  const std::filesystem::path picked = alice.dir() / "picked.txt";
  std::ofstream(picked) << "a file for bob";
  const auto staged = MUST(messenger_app::media::stage_outgoing_copy(picked));
  ASSERT_EQ(
      alice.worker().send_file(slow.base(), rc::TransportConfig::direct(), "bob", "mb-bob",
                               alice.mailbox(), "chat-bob", "f1", runtime::OutgoingFile(staged)),
      std::nullopt);
  ASSERT_TRUE(held.wait_for(20s));

  const auto asked = std::chrono::steady_clock::now();
  EXPECT_TRUE(alice.worker().wipe_handle().wipe_data(runtime::WipeChoice{.contacts = true}));
  // Well inside the transport's 15 s time-out even on a loaded machine: only the wipe's stop can
  // have ended the held request this soon.
  EXPECT_LE(std::chrono::steady_clock::now() - asked, 5s);
  EXPECT_EQ(alice.status_of("chat-bob", "f1"), "none");
  EXPECT_EQ(alice.pending_sends(), 0u);
  EXPECT_FALSE(std::filesystem::exists(staged));
  for (const UiEvent& event : alice.seen())  // the cancelled send itself reported nothing
    EXPECT_FALSE(std::holds_alternative<events::SendFailed>(event.kind));
}

}  // namespace
}  // namespace e2e
