// Two real profiles exchanging text through real relays on loopback, each fetching its mail with
// the poll round: B publishes its bundle, A sends B a text, B's round turns it into a contact
// request with its thread and a fetched row, B accepts and replies on the pair mailbox, and A's
// round stores the reply and sees its first text acknowledged; nothing that was handled stays
// on any relay. The same over three relays, and in ghost mode along onion routes through them.
// A B that stops between the commit of an envelope and its dispatch delivers it exactly once
// when it polls again.
#include <gtest/gtest.h>

#include "mail_people.h"
#include "messenger_store/account_keys.h"

namespace e2e {
namespace {

TEST_F(MailSync, TwoProfilesExchangeTextThroughOneRelay) { exchange(); }

class ThreeRelays : public MailSync {
 protected:
  ThreeRelays() : MailSync(3) {}
};

TEST_F(ThreeRelays, TwoProfilesExchangeTextAndEveryRelayForgetsWhatWasHandled) { exchange(); }

// The relays of B's account mailbox in the order the walk visits them.
class SwarmWalk : public ThreeRelays {
 protected:
  void SetUp() override {
    ThreeRelays::SetUp();
    ASSERT_TRUE(alice_.send("bob", kBobMailbox, kAliceChat, "m1", "hello bob"));
    const auto order = routing::swarm_bases(bob_.db(), kBobMailbox, false);
    ASSERT_TRUE(order);
    for (const std::string& base : *order)
      walk_.push_back(size_t(std::find(bases_.begin(), bases_.end(), base) - bases_.begin()));
    ASSERT_EQ(walk_.size(), 3u);
    for (size_t relay : walk_) ASSERT_EQ(held(relay, kBobMailbox, bob_.owner_token()), 3u);
  }
  std::vector<size_t> walk_;
};

TEST_F(SwarmWalk, ARelayDownBetweenTwoThatAnswerIsNotedAndTheOthersAreCleared) {
  relays_[walk_[1]].process->kill_hard();
  auto fetched = bob_.round();
  ASSERT_TRUE(fetched);
  ASSERT_TRUE(fetched->account.result) << debug(fetched->account.result.error());
  EXPECT_EQ(*fetched->account.result, 1u);
  EXPECT_TRUE(fetched->account.failed);
  EXPECT_TRUE(fetched->refresh_gap());
  EXPECT_EQ(held(walk_[0], kBobMailbox, bob_.owner_token()), 0u);
  EXPECT_EQ(held(walk_[2], kBobMailbox, bob_.owner_token()), 0u);
}

TEST_F(SwarmWalk, AFailureOnTheSecondRelayEndsTheWalkAndItsAcknowledgementsStillSpread) {
  int pages = 0;
  messaging::InboundHandlers handlers = messaging::poll_handlers();
  handlers.retry_attachments = [&](store::EncryptedDb&, const messaging::HistoryKey&,
                                   rc::RelayClient*, const std::optional<std::filesystem::path>&,
                                   std::optional<std::string_view> chat,
                                   std::stop_token) -> messaging::Result<void> {
    // Every page begins with the retry over all chats; the second page's fails.
    if (!chat && ++pages == 2)
      return base::fail(messaging::MessagingError(messaging::MessagingError::Kind::Store));
    return base::ok();
  };
  auto fetched = bob_.round(handlers);
  ASSERT_TRUE(fetched);
  ASSERT_FALSE(fetched->account.result);
  EXPECT_EQ(fetched->account.result.error(), messaging::MessagingError::Kind::Store);
  EXPECT_EQ(pages, 2);  // the third relay was not polled
  EXPECT_EQ(bob_.chat_rows(bob_.request().second), "m1 in m1 Fetched hello bob\n");
  // What the first relay took, the other two were told by the fan-out.
  for (size_t relay : walk_) EXPECT_EQ(held(relay, kBobMailbox, bob_.owner_token()), 0u);
}

TEST_F(ThreeRelays, InGhostModeTheRoundsPollAlongOnionRoutes) {
  rc::TransportConfig ghost;
  ghost.require_tls_hops = true;
  alice_.transport = ghost;
  bob_.transport = ghost;
  // Ghost mode polls along a route or not at all: a round that found no route would have
  // failed with ProxyRequired.
  exchange();
}

// The relay refuses B's account mailbox (its owner token is not the one it knows) while A's
// texts wait in the pair mailbox: the round answers their count and notes the failure.
TEST_F(MailSync, AFailingAccountMailboxBesidePairMailboxesThatDeliverIsTheirCount) {
  exchange();
  for (std::string_view id : {"m2", "m3", "m4"})
    ASSERT_TRUE(alice_.send("bob", kBobMailbox, kAliceChat, id, "more"));
  const base::Bytes owner = bob_.owner_token();
  bob_.blob(messenger_store::kOwnerTokenKey, "not the owner");
  auto fetched = bob_.round();
  ASSERT_TRUE(fetched);
  ASSERT_TRUE(fetched->account.result) << debug(fetched->account.result.error());
  EXPECT_EQ(*fetched->account.result, 3u);
  EXPECT_TRUE(fetched->account.failed);

  // Nothing waits in the pair mailbox any more: the account mailbox's refusal is the answer.
  fetched = bob_.round();
  ASSERT_TRUE(fetched);
  ASSERT_FALSE(fetched->account.result);
  EXPECT_EQ(fetched->account.result.error().kind, messaging::MessagingError::Kind::Relay);
  MUST(store::put_blob(bob_.db(), messenger_store::kOwnerTokenKey, owner));
  ASSERT_TRUE(bob_.round());
}

// B's worker stops after the text's commit, before its dispatch is done; B polls again.
TEST_F(MailSync, AnEnvelopeCommittedBeforeAStopIsDeliveredOnceByTheNextRound) {
  ASSERT_TRUE(alice_.send("bob", kBobMailbox, kAliceChat, "m1", "hello bob"));

  int receipts = 0;
  std::stop_source stopping;
  messaging::InboundHandlers handlers = messaging::poll_handlers();
  const auto retry = handlers.retry_attachments;
  handlers.retry_attachments = [&, retry](store::EncryptedDb& db, const messaging::HistoryKey& key,
                                          rc::RelayClient* direct,
                                          const std::optional<std::filesystem::path>& media,
                                          std::optional<std::string_view> chat,
                                          std::stop_token stop) -> messaging::Result<void> {
    // The dispatch of the visible row: the worker goes away here.
    if (chat && !stopping.stop_requested()) {
      stopping.request_stop();
      return base::fail(messaging::MessagingError(messaging::MessagingError::Kind::Store));
    }
    return retry(db, key, direct, media, chat, stop);
  };
  handlers.send_recipient_ack = [&](store::EncryptedDb& db, const rc::TransportConfig& transport,
                                    messenger_crypto::MessengerSession& session,
                                    std::string_view contact, std::string_view device,
                                    const messaging::HistoryKey& key, std::string_view id,
                                    std::stop_token stop) {
    ++receipts;
    messaging::send_recipient_ack(db, transport, session, contact, device, key, id, stop);
  };
  EXPECT_FALSE(bob_.round(handlers, stopping.get_token()));
  const auto [request, chat] = bob_.request();
  EXPECT_EQ(bob_.chat_rows(chat), "m1 in m1 Fetched hello bob\n");
  EXPECT_EQ(receipts, 0);
  EXPECT_EQ(held(0, kBobMailbox, bob_.owner_token()), 3u);  // the text, the card, the pair root

  // B starts again, on a new connection to its profile file.
  store::EncryptedDb reopened = MUST(
      store::EncryptedDb::open(bob_.dir() / "scratch.db", messenger_app::testing::test_key(7)));
  auto again = messaging::sync_all_polls({.db = reopened,
                                          .history_key = bob_.history_key(),
                                          .transport = bob_.transport,
                                          .relay_url = "http://127.0.0.1:9",
                                          .attachments_dir = bob_.dir() / "media",
                                          .handlers = handlers});
  ASSERT_TRUE(again);
  ASSERT_TRUE(again->account.result) << debug(again->account.result.error());
  EXPECT_EQ(*again->account.result, 1u);
  EXPECT_EQ(bob_.chat_rows(chat), "m1 in m1 Fetched hello bob\n");
  EXPECT_EQ(receipts, 1);
  EXPECT_EQ(held(0, kBobMailbox, bob_.owner_token()), 0u);

  ASSERT_TRUE(bob_.round(handlers));
  EXPECT_EQ(bob_.chat_rows(chat), "m1 in m1 Fetched hello bob\n");
  EXPECT_EQ(receipts, 1);
}

}  // namespace
}  // namespace e2e
