// One mailbox polled over a swarm of scripted relays, for what real relays do not answer on
// demand: the hard statuses of a whole swarm, one relay failing beside one that answers, a
// second page that fails, the four-page bound, the relay URL when the swarm is unknown, and
// ghost mode without a route. The pages hold envelopes that the profile cannot open, so nothing
// is acknowledged and the cursor passes them.
#include "messenger_app/mail_sync/mailbox_poll.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "json/codec.h"
#include "messenger_app/mail_sync/poll_cursor.h"
#include "messenger_app/mail_sync/poll_round.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/screening/testing/sender_kit.h"
#include "messenger_app/swarm_routing/swarm_resolution.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/scripted_relay.h"
#include "messenger_store/kv.h"

namespace messenger_app::messaging {
namespace {

namespace rc = messenger_relay_client;
using RelayKind = rc::RelayClientError::Kind;
using testing::ScriptedRelay;

constexpr std::string_view kMailbox = "mb-me";
const base::Bytes kOwner = {'o', 'w', 'n'};

// A page of `count` envelopes no key of the profile opens, ids "<prefix>1" … in order.
std::string junk_page(size_t count, std::string_view prefix = "e") {
  std::vector<messenger_relay_protocol::Envelope> page;
  for (size_t i = 1; i <= count; ++i) {
    page.push_back(testing::relay_envelope(std::string(prefix) + std::to_string(i),
                                           testing::junk(64), kMailbox));
  }
  return wire_json::to_json(page);
}

class MailboxPoll : public ::testing::Test {
 protected:
  void swarm(const testing::ScriptedRelays& relays) {
    ASSERT_TRUE(swarm_routing::testing::store_swarm_of_bases(me_.db(), testing::bases_of(relays)));
  }
  ObservedPoll poll(std::string relay_url = "http://127.0.0.1:9", std::stop_token stop = {}) {
    PollRound round{.db = me_.db(),
                    .history_key = me_.history_key(),
                    .transport = transport_,
                    .relay_url = std::move(relay_url),
                    .attachments_dir = std::nullopt,
                    .handlers = handlers_,
                    .stop = std::move(stop)};
    return observe_mailbox_poll(round, [&](const PollRound& observed) {
      OwnMailbox own{.identity = identity_,
                     .slot = kPrimarySlot,
                     .account_mailbox = kMailbox,
                     .mailbox = kMailbox,
                     .owner_token = kOwner};
      return poll_routed_over_swarm(observed, own);
    });
  }

  testing::RecipientProfile me_;
  messenger_crypto::DeviceIdentity identity_ = me_.identity();
  rc::TransportConfig transport_;
  InboundHandlers handlers_;
};

TEST_F(MailboxPoll, ASwarmThatRefusesEverywhereAnswersTheRelaysError) {
  const std::pair<int, rc::RelayClientError> statuses[] = {{403, RelayKind::Unauthorized},
                                                           {404, RelayKind::NotFound},
                                                           {410, RelayKind::Expired},
                                                           {502, rc::RelayClientError::server(502)},
                                                           {507, RelayKind::QuotaExceeded}};
  for (const auto& [status, error] : statuses) {
    auto relays = testing::scripted_relays(2, status);
    swarm(relays);
    ObservedPoll polled = poll();
    ASSERT_FALSE(polled.result) << status;
    EXPECT_EQ(polled.result.error(), MessagingError::relay(error)) << status;
    EXPECT_TRUE(polled.failed);
    for (const auto& relay : relays) EXPECT_EQ(polls_received(*relay), 1u) << status;
  }
}

// A relay cut off behind a path that still accepts takes the poll and never answers: once the
// other relay answered it gets the hedge and is left, not waited for until it stalls, and the
// round's later mailboxes ask it nothing; the next round asks it again.
TEST_F(MailboxPoll, ARelayThatNeverAnswersCostsTheRoundOneHedge) {
  auto relays = testing::scripted_relays(2, 200);
  relays[0]->answer(200, "[]");
  relays[1]->answer(200, "[]");
  // Holds the relay's answers until opened; opened at the latest when the test ends, before
  // the relays stop.
  struct Gate {
    std::mutex mutex;
    std::condition_variable opened_cv;
    bool opened = false;
    void wait() {
      std::unique_lock lock(mutex);
      opened_cv.wait_for(lock, std::chrono::seconds(30), [&] { return opened; });
    }
    void open() {
      std::lock_guard lock(mutex);
      opened = true;
      opened_cv.notify_all();
    }
  };
  auto gate = std::make_shared<Gate>();
  relays[1]->before_answer([gate] { gate->wait(); });
  struct OpenAtEnd {
    std::shared_ptr<Gate> gate;
    ~OpenAtEnd() { gate->open(); }
  } open_at_end{gate};
  swarm(relays);
  PollRound round{.db = me_.db(),
                  .history_key = me_.history_key(),
                  .transport = transport_,
                  .relay_url = "http://127.0.0.1:9",
                  .attachments_dir = std::nullopt,
                  .handlers = handlers_};
  OwnMailbox own{.identity = identity_,
                 .slot = kPrimarySlot,
                 .account_mailbox = kMailbox,
                 .mailbox = kMailbox,
                 .owner_token = kOwner};
  const auto started = std::chrono::steady_clock::now();
  for (int mailbox = 0; mailbox < 3; ++mailbox) {
    auto polled = poll_routed_over_swarm(round, own);
    ASSERT_TRUE(polled) << debug(polled.error());
  }
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, rc::transport_timeouts(transport_).hedge);
  EXPECT_LT(took, rc::transport_timeouts(transport_).stall);
  EXPECT_EQ(polls_received(*relays[0]), 3u);
  EXPECT_EQ(polls_received(*relays[1]), 1u);
  gate->open();
  EXPECT_TRUE(poll().result);
  EXPECT_EQ(polls_received(*relays[1]), 2u) << "a new round";
}

TEST_F(MailboxPoll, OneRelayFailingBesideOneThatAnswersIsACountWithTheFailureNoted) {
  auto relays = testing::scripted_relays(2, 502);
  relays[0]->answer(200, "[]");
  swarm(relays);
  ObservedPoll polled = poll();
  ASSERT_TRUE(polled.result) << debug(polled.result.error());
  EXPECT_EQ(*polled.result, 0u);
  EXPECT_TRUE(polled.failed);

  relays[1]->answer(200, "[]");
  polled = poll();
  ASSERT_TRUE(polled.result);
  EXPECT_FALSE(polled.failed);
}

TEST_F(MailboxPoll, ASecondPageThatFailsEndsTheRelaysPassWithTheFirstPage) {
  auto relays = testing::scripted_relays(1);
  relays[0]->answer(200, junk_page(kPollBatch));
  relays[0]->before_answer([relay = relays[0].get()] { relay->answer(502, ""); });
  swarm(relays);
  ObservedPoll polled = poll();
  ASSERT_TRUE(polled.result) << debug(polled.result.error());
  EXPECT_EQ(*polled.result, 0u);
  EXPECT_TRUE(polled.failed);

  // The first page went without a cursor and an empty read token; the second after the last
  // envelope of the first, none of which was acknowledged.
  const auto received = relays[0]->received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].body,
            R"({"mailbox":"mb-me","owner_token":[111,119,110],"read_token":[],"max":50})");
  EXPECT_EQ(
      received[1].body,
      R"({"mailbox":"mb-me","owner_token":[111,119,110],"read_token":[],"max":50,"poll_cursor":"e50"})");
  EXPECT_EQ(load_poll_cursor(me_.db(), kMailbox, relays[0]->base()), "e50");
}

TEST_F(MailboxPoll, FullPagesThatMoveTheCursorStopAfterFour) {
  auto relays = testing::scripted_relays(1);
  relays[0]->answer(200, junk_page(kPollBatch, "p1-"));
  int page = 1;
  relays[0]->before_answer([&page, relay = relays[0].get()] {
    ++page;
    relay->answer(200, junk_page(kPollBatch, "p" + std::to_string(page) + "-"));
  });
  swarm(relays);
  ObservedPoll polled = poll();
  ASSERT_TRUE(polled.result) << debug(polled.result.error());
  EXPECT_FALSE(polled.failed);
  EXPECT_EQ(polls_received(*relays[0]), kPollPagesPerRelay);
  EXPECT_EQ(load_poll_cursor(me_.db(), kMailbox, relays[0]->base()), "p4-50");

  // A short page that leaves the cursor where it is ends the pass at once.
  relays[0]->before_answer({});
  relays[0]->answer(200, "[]");
  ASSERT_TRUE(poll().result);
  EXPECT_EQ(polls_received(*relays[0]), kPollPagesPerRelay + 1);
}

TEST_F(MailboxPoll, AStopDuringThePollWritesNoCursorAndNoMarker) {
  auto relays = testing::scripted_relays(2);
  std::stop_source stop;
  for (auto& relay : relays) {
    relay->answer(200, junk_page(3));
    relay->before_answer([&stop] { stop.request_stop(); });
  }
  swarm(relays);
  ObservedPoll polled = poll("http://127.0.0.1:9", stop.get_token());
  EXPECT_FALSE(polled.result);
  // The relays are asked side by side: the stop leaves each asked once at the most.
  EXPECT_GE(polls_received(*relays[0]) + polls_received(*relays[1]), 1u);
  for (const auto& relay : relays) EXPECT_LE(polls_received(*relay), 1u);
  for (std::string_view prefix : {kPollCursorPrefix, std::string_view("skip:")})
    EXPECT_EQ(MUST(messenger_store::keys_with_prefix(me_.db(), prefix)), std::vector<std::string>{})
        << prefix;

  // The same page without the stop is marked and passed by the cursor.
  for (auto& relay : relays) relay->before_answer({});
  ASSERT_TRUE(poll().result);
  EXPECT_FALSE(MUST(messenger_store::keys_with_prefix(me_.db(), kPollCursorPrefix)).empty());
  EXPECT_FALSE(MUST(messenger_store::keys_with_prefix(me_.db(), "skip:")).empty());
}

TEST_F(MailboxPoll, AMailboxWithoutSwarmIsPolledAtTheRelayUrl) {
  ScriptedRelay relay(200, "[]");
  ObservedPoll polled = poll(relay.base());
  ASSERT_TRUE(polled.result) << debug(polled.result.error());
  EXPECT_EQ(polls_received(relay), 1u);

  relay.answer(403, "");
  polled = poll(relay.base());
  ASSERT_FALSE(polled.result);
  EXPECT_EQ(polled.result.error(), MessagingError::relay(RelayKind::Unauthorized));
}

TEST_F(MailboxPoll, GhostModeWithoutARouteSendsNoPoll) {
  auto relays = testing::scripted_relays(3, 404);
  swarm(relays);
  transport_.require_tls_hops = true;
  ObservedPoll polled = poll();
  ASSERT_FALSE(polled.result);
  EXPECT_EQ(polled.result.error(), MessagingError::relay(RelayKind::ProxyRequired));
  EXPECT_TRUE(polled.failed);
  for (const auto& relay : relays) EXPECT_EQ(polls_received(*relay), 0u);
}

}  // namespace
}  // namespace messenger_app::messaging
