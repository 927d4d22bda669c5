// The poll round's choices against scripted relays: which pair mailboxes it polls (one contact's
// or every contact's, never the account mailbox twice), the registration of a pair mailbox that
// its relays do not know forgotten, the account side's answer when everything fails, what it
// needs from the store, and a request poll without its owner token.
#include "messenger_app/mail_sync/poll_round.h"

#include <gtest/gtest.h>

#include <set>

#include "messenger_app/chain_heights/chain_heights.h"
#include "messenger_app/messaging/blinding_key.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/messaging/pair_root.h"
#include "messenger_app/messaging/publication_rule.h"
#include "messenger_app/screening/testing/sender_kit.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/scripted_relay.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/kv.h"

namespace messenger_app::messaging {
namespace {

namespace rc = messenger_relay_client;
using RelayKind = rc::RelayClientError::Kind;

// The mailbox ids the relay was asked to poll, in order.
std::vector<std::string> polled_mailboxes(const testing::ScriptedRelay& relay) {
  std::vector<std::string> out;
  for (const auto& request : relay.received()) {
    if (request.head.find("POST /v1/mailbox/poll ") == std::string::npos) continue;
    const size_t at = request.body.find("\"mailbox\":\"") + 11;
    out.push_back(request.body.substr(at, request.body.find('"', at) - at));
  }
  return out;
}

class PollRoundTest : public ::testing::Test {
 protected:
  PollRoundTest() {
    me_.blob(messenger_store::kOwnMailboxKey, "mb-me");
    me_.blob(messenger_store::kOwnerTokenKey, "own");
    EXPECT_TRUE(swarm_routing::testing::store_swarm_of_bases(me_.db(), {relay_.base()}));
  }

  PollRound round() {
    return {.db = me_.db(),
            .history_key = me_.history_key(),
            .transport = transport_,
            .relay_url = relay_.base(),
            .attachments_dir = std::nullopt,
            .handlers = handlers_};
  }
  // A contact with a pair root whose mailboxes are marked registered; their ids in order.
  std::vector<std::string> paired(std::string_view contact) {
    me_.contact(contact, "Unverified");
    EXPECT_TRUE(pair_root_for_sending(me_.db(), contact));
    std::vector<std::string> ids;
    for (const auto& entry : pair_mailbox_set(me_.db(), contact, height())) {
      me_.blob(pair_mailbox_registered_key(entry.mailbox_id), "1");
      ids.push_back(entry.mailbox_id);
    }
    EXPECT_FALSE(ids.empty());
    return ids;
  }
  uint64_t height() { return registration::mailbox_epoch_height(me_.db()); }

  testing::RecipientProfile me_;
  testing::ScriptedRelay relay_{404};
  rc::TransportConfig transport_;
  InboundHandlers handlers_;
};

TEST_F(PollRoundTest, PairMailboxesTheRelaysDoNotKnowAreForgottenAndTheNextIsPolled) {
  const std::vector<std::string> carol = paired("carol");
  const std::vector<std::string> dave = paired("dave");
  messenger_crypto::DeviceIdentity identity = me_.identity();

  // Only carol's, and not the one that is given as the account mailbox.
  ObservedPoll polled = observe_mailbox_poll(round(), [&](const PollRound& observed) {
    return Result<size_t>(poll_pair_mailboxes(observed, identity, carol[0], "carol", height()));
  });
  ASSERT_TRUE(polled.result);
  EXPECT_EQ(*polled.result, 0u);
  EXPECT_TRUE(polled.failed);
  EXPECT_EQ(polled_mailboxes(relay_), std::vector<std::string>(carol.begin() + 1, carol.end()));
  EXPECT_TRUE(pair_mailbox_registered(me_.db(), carol[0]));
  for (size_t i = 1; i < carol.size(); ++i) {
    EXPECT_FALSE(pair_mailbox_registered(me_.db(), carol[i]));
    EXPECT_EQ(me_.blob_text(pair_mailbox_refusal_key(carol[i])), kPairMailboxNotFound);
  }
  for (const std::string& id : dave) EXPECT_TRUE(pair_mailbox_registered(me_.db(), id));

  // Without a contact every contact's, oldest first, after the account mailbox.
  testing::ScriptedRelay fresh{404};
  ASSERT_TRUE(swarm_routing::testing::store_swarm_of_bases(me_.db(), {fresh.base()}));
  EXPECT_FALSE(observe_mailbox_poll(round(), poll_account_and_route).result);
  std::vector<std::string> expected = {"mb-me"};
  expected.insert(expected.end(), carol.begin(), carol.end());
  expected.insert(expected.end(), dave.begin(), dave.end());
  EXPECT_EQ(polled_mailboxes(fresh), expected);
}

TEST_F(PollRoundTest, AnAccountSideThatFailsEverywhereAnswersTheAccountMailboxsError) {
  paired("carol");
  relay_.answer(502, "");
  ObservedPoll polled = observe_mailbox_poll(round(), poll_account_and_route);
  ASSERT_FALSE(polled.result);
  EXPECT_EQ(polled.result.error(), MessagingError::relay(rc::RelayClientError::server(502)));
  EXPECT_TRUE(polled.failed);

  relay_.answer(200, "[]");
  polled = observe_mailbox_poll(round(), poll_account_and_route);
  ASSERT_TRUE(polled.result);
  EXPECT_FALSE(polled.failed);
  // Outside an observed poll nothing records a failure.
  relay_.answer(502, "");
  EXPECT_FALSE(poll_account_and_route(round()));
}

TEST_F(PollRoundTest, TheAccountSideNeedsItsAccountMailboxAndOwnerToken) {
  relay_.answer(200, "[]");
  ASSERT_TRUE(poll_account_and_route(round()));
  for (std::string_view key : {messenger_store::kOwnMailboxKey, messenger_store::kOwnerTokenKey}) {
    const std::optional<base::Bytes> kept = messenger_store::get_blob(me_.db(), key);
    ASSERT_TRUE(messenger_store::delete_blob(me_.db(), key));
    auto polled = poll_account_and_route(round());
    ASSERT_FALSE(polled) << key;
    EXPECT_EQ(polled.error(), MessagingError(MessagingError::Kind::Crypto)) << key;
    ASSERT_TRUE(messenger_store::put_blob(me_.db(), key, *kept));
  }
  me_.blob(messenger_store::kOwnMailboxKey, "\xff");
  EXPECT_FALSE(poll_account_and_route(round()));
  EXPECT_EQ(polled_mailboxes(relay_).size(), 1u);
}

TEST_F(PollRoundTest, TheRequestMailboxIsPolledOnlyWithItsOwnerToken) {
  relay_.answer(200, "[]");
  auto polled = poll_request_mailbox_and_route(round());
  ASSERT_TRUE(polled);
  EXPECT_EQ(*polled, 0u);
  EXPECT_TRUE(polled_mailboxes(relay_).empty());

  me_.blob(messenger_store::kRequestOwnerTokenKey, "");
  ASSERT_TRUE(poll_request_mailbox_and_route(round()));
  EXPECT_TRUE(polled_mailboxes(relay_).empty());

  // With a token, and even without an account mailbox of its own.
  me_.blob(messenger_store::kRequestOwnerTokenKey, "req");
  ASSERT_TRUE(messenger_store::delete_blob(me_.db(), messenger_store::kOwnMailboxKey));
  ASSERT_TRUE(poll_request_mailbox_and_route(round()));
  ASSERT_EQ(polled_mailboxes(relay_).size(), 1u);
  EXPECT_TRUE(polled_mailboxes(relay_)[0].starts_with("mb-req-"));

  // The sync-all polls: the account side fails without its mailbox, the request side answers.
  auto both = sync_all_polls(round());
  ASSERT_TRUE(both);
  EXPECT_FALSE(both->account.result);
  EXPECT_TRUE(both->request);
  EXPECT_TRUE(both->refresh_gap());
  EXPECT_EQ(both->delivered(), 0u);
}

}  // namespace
}  // namespace messenger_app::messaging
