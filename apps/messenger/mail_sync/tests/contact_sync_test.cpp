// The contact sync's pages against scripted relays: a full page that nothing of the contact's
// opens is read once per relay (nothing acknowledged, so nothing is removed to page past), a
// swarm that refuses everywhere answers its error, and ghost mode without a route polls nothing.
#include "messenger_app/mail_sync/contact_sync.h"

#include <gtest/gtest.h>

#include "json/codec.h"
#include "messenger_app/messaging/blinding_key.h"
#include "messenger_app/messaging/publication_rule.h"
#include "messenger_app/screening/testing/sender_kit.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/scripted_relay.h"

namespace messenger_app::messaging {
namespace {

namespace rc = messenger_relay_client;

// Matches the method and path with the space that ends the path, so requests to other endpoints or
// to longer paths are not counted.
size_t polls_received(const testing::ScriptedRelay& relay) {
  size_t polls = 0;
  for (const auto& request : relay.received())
    if (request.head.find("POST /v1/mailbox/poll ") != std::string::npos) ++polls;
  return polls;
}

// Gives each test a fresh profile with the contact "alice" and two scripted relays stored as its
// swarm. Tests script the relays or change transport_ first, then call sync().
class ContactSyncPages : public ::testing::Test {
 protected:
  // All members are initialised before this body runs, so relays_ can already give the addresses
  // that are stored as the swarm.
  ContactSyncPages() {
    me_.blob(kMyMailboxKey, "mb-me");
    me_.blob(kOwnerTokenKey, "own");
    me_.contact("alice", "Unverified");
    EXPECT_TRUE(swarm_routing::testing::store_swarm_of_bases(me_.db(), testing::bases_of(relays_)));
  }

  // Builds the context anew on each call, so a change to transport_ takes effect at the next sync.
  // The polls that the tests count arrive at the stored swarm's relays, not at this relay_url.
  std::optional<ObservedPoll> sync() {
    return sync_chat({.db = me_.db(),
                      .history_key = me_.history_key(),
                      .transport = transport_,
                      .relay_url = "http://127.0.0.1:9",
                      .attachments_dir = std::nullopt,
                      .handlers = handlers_},
                     cache_, {.contact_id = "alice", .chat_id = "alice"});
  }

  testing::RecipientProfile me_;
  testing::ScriptedRelays relays_ = testing::scripted_relays(2);
  rc::TransportConfig transport_;
  InboundHandlers handlers_;
  SessionCache cache_;
};

TEST_F(ContactSyncPages, AFullPageOfOtherSendersIsReadOncePerRelay) {
  std::vector<messenger_relay_protocol::Envelope> page;
  // The ids differ within the page, but both relays serve the same page. The 64 junk bytes stand
  // for mail that no session of alice opens.
  for (size_t i = 1; i <= kPollBatch; ++i)
    page.push_back(testing::relay_envelope("e" + std::to_string(i), testing::junk(64), "mb-me"));
  for (auto& relay : relays_) relay->answer(200, wire_json::to_json(page));
  auto synced = sync();
  ASSERT_TRUE(synced);
  // The outer optional says whether there was a poll to observe, the inner result how it went;
  // each is asserted before it is dereferenced.
  ASSERT_TRUE(synced->result) << debug(synced->result.error());
  EXPECT_EQ(*synced->result, 0u);
  // Mail that does not open is no failure: the sync succeeds with a count of 0.
  EXPECT_FALSE(synced->failed);
  for (const auto& relay : relays_) {
    // In the expected body below, the owner token "own" appears as its byte values 111, 119 and
    // 110.
    EXPECT_EQ(polls_received(*relay), 1u);
    // No cursor: contact sync never reads or writes one.
    EXPECT_EQ(relay->received()[0].body,
              R"({"mailbox":"mb-me","owner_token":[111,119,110],"read_token":[],"max":50})");
  }
}

TEST_F(ContactSyncPages, ASwarmThatRefusesEverywhereAnswersItsError) {
  for (auto& relay : relays_) relay->answer(502, "");
  auto synced = sync();
  ASSERT_TRUE(synced);
  ASSERT_FALSE(synced->result);
  // The relay's status 502 survives inside the messaging error, and the failed flag is set beside
  // it.
  EXPECT_EQ(synced->result.error(), MessagingError::relay(rc::RelayClientError::server(502)));
  EXPECT_TRUE(synced->failed);
}

TEST_F(ContactSyncPages, GhostModeWithoutARoutePollsNothing) {
  transport_.require_tls_hops = true;
  auto synced = sync();
  ASSERT_TRUE(synced);
  ASSERT_FALSE(synced->result);
  EXPECT_EQ(synced->result.error(),
            MessagingError::relay(rc::RelayClientError::Kind::ProxyRequired));
  // A count of zero shows that the refusal comes before any poll is sent, not from a relay's
  // answer.
  for (const auto& relay : relays_) EXPECT_EQ(polls_received(*relay), 0u);
}

}  // namespace
}  // namespace messenger_app::messaging
