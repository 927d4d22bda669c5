// The contact sync's pages against scripted relays: a full page that nothing of the contact's
// opens is read once per relay (nothing acknowledged, so nothing is removed to page past), full
// pages whose acknowledgements remove them are followed four times at most, a swarm that
// refuses everywhere answers its error, and ghost mode without a route polls nothing.
#include <gtest/gtest.h>

#include "json/codec.h"
#include "messenger_app/messaging/blinding_key.h"
#include "messenger_app/messaging/publication_rule.h"
#include "messenger_app/one_to_one/chat_sync.h"
#include "messenger_app/screening/bound_blob.h"
#include "messenger_app/screening/handled_markers.h"
#include "messenger_app/screening/testing/sender_kit.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/scripted_relay.h"
#include "messenger_store/account_keys.h"

namespace messenger_app::messaging {
namespace {

namespace rc = messenger_relay_client;

class ContactSyncPages : public ::testing::Test {
 protected:
  ContactSyncPages() {
    me_.blob(messenger_store::kOwnMailboxKey, "mb-me");
    me_.blob(messenger_store::kOwnerTokenKey, "own");
    me_.contact("alice", "Unverified");
    EXPECT_TRUE(swarm_routing::testing::store_swarm_of_bases(me_.db(), testing::bases_of(relays_)));
  }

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
  for (size_t i = 1; i <= kPollBatch; ++i)
    page.push_back(testing::relay_envelope("e" + std::to_string(i), testing::junk(64), "mb-me"));
  for (auto& relay : relays_) relay->answer(200, wire_json::to_json(page));
  auto synced = sync();
  ASSERT_TRUE(synced);
  ASSERT_TRUE(synced->result) << debug(synced->result.error());
  EXPECT_EQ(*synced->result, 0u);
  EXPECT_FALSE(synced->failed);
  for (const auto& relay : relays_) {
    EXPECT_EQ(polls_received(*relay), 1u);
    // No cursor: contact sync never reads or writes one.
    EXPECT_EQ(relay->received()[0].body,
              R"({"mailbox":"mb-me","owner_token":[111,119,110],"read_token":[],"max":50})");
  }
}

TEST_F(ContactSyncPages, FullPagesThatAcknowledgementsRemoveAreFollowedFourTimesAtMost) {
  // Every page holds envelopes this profile has handled before and the relay still holds as
  // committed: each is acknowledged again, so every page's acknowledgement removes it.
  auto page_of = [this](int number) {
    std::vector<messenger_relay_protocol::Envelope> page;
    std::vector<std::string> ids;
    for (size_t i = 1; i <= kPollBatch; ++i) {
      page.push_back(testing::relay_envelope("p" + std::to_string(number) + "-" + std::to_string(i),
                                             testing::junk(64), "mb-me"));
      ids.push_back(page.back().header.envelope_id);
      EXPECT_TRUE(record_bound_blob(me_.db(), page.back()));
    }
    mark_handled(me_.db(), ids);
    return wire_json::to_json(page);
  };
  std::vector<std::string> pages;
  for (int number = 1; number <= 5; ++number) pages.push_back(page_of(number));
  relays_.resize(1);
  EXPECT_TRUE(swarm_routing::testing::store_swarm_of_bases(me_.db(), testing::bases_of(relays_)));
  testing::ScriptedRelay& relay = *relays_[0];
  // The answer set in the hook is the one for the next request: an acknowledgement follows
  // each poll, the next page each acknowledgement.
  size_t served = 0;
  relay.answer(200, pages[0]);
  relay.before_answer([&] {
    const std::string head = relay.received().back().head;
    if (head.find("POST /v1/mailbox/poll ") != std::string::npos) {
      relay.answer(200, R"({"acked":50})");
    } else if (head.find("POST /v1/mailbox/ack ") != std::string::npos) {
      relay.answer(200, pages[std::min(++served, pages.size() - 1)]);
    }
  });

  auto synced = sync();
  ASSERT_TRUE(synced);
  ASSERT_TRUE(synced->result) << debug(synced->result.error());
  EXPECT_EQ(*synced->result, 0u);
  EXPECT_EQ(polls_received(relay), kPollPagesPerRelay);  // the fourth was full too
  size_t acks = 0;
  for (const auto& request : relay.received())
    if (request.head.find("POST /v1/mailbox/ack ") != std::string::npos) ++acks;
  EXPECT_EQ(acks, kPollPagesPerRelay);
}

TEST_F(ContactSyncPages, ASwarmThatRefusesEverywhereAnswersItsError) {
  for (auto& relay : relays_) relay->answer(502, "");
  auto synced = sync();
  ASSERT_TRUE(synced);
  ASSERT_FALSE(synced->result);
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
  for (const auto& relay : relays_) EXPECT_EQ(polls_received(*relay), 0u);
}

}  // namespace
}  // namespace messenger_app::messaging
