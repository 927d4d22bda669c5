// The sync of one chat against a real relay on loopback: B's sync of A takes A's envelopes and
// leaves C's in the account mailbox, unacknowledged, for the account round, which then takes
// them. A session saved by the pair-mailbox poll inside a sync drops A's cache entry, so the
// receipt of that poll and a letter that waited for A's key go out on the newest ratchet and
// A's next reply still opens at B. A sync stopped after it took the session out leaves the
// entry empty and writes nothing more; one whose decryption fails with a relay error goes on
// without the session, and the next sync reads it from the store.
#include <gtest/gtest.h>

#include "json/codec.h"
#include "mail_people.h"
#include "messenger_app/delivery/enqueue_requests.h"
#include "messenger_app/messaging/history.h"
#include "messenger_app/messaging/waiting_letters.h"
#include "messenger_app/screening/testing/sender_kit.h"
#include "messenger_crypto/prekey_bundle.h"

namespace e2e {
namespace {

constexpr std::string_view kCarolMailbox = "mb-carol-000000000";

class ContactSync : public MailSync {
 protected:
  explicit ContactSync(size_t relays = 1) : MailSync(relays) {}

  void SetUp() override {
    MailSync::SetUp();
    carol_.publish(endpoints_);
    carol_.contact("bob", "Unverified");
    carol_.thread("chat-bob", "bob", "Unverified");
  }

  // After the exchange B's cache holds the session of B's next text to A, which A reads and
  // answers on the pair mailbox.
  void reply_then_answer() {
    exchange();
    const auto [alice, chat] = bob_.request();
    ASSERT_TRUE(bob_.send(alice, kAliceMailbox, chat, "r2", "still there?"));
    ASSERT_TRUE(bob_.cache().contains(alice));
    ASSERT_TRUE(alice_.round());
    ASSERT_TRUE(alice_.send("bob", kBobMailbox, kAliceChat, "m2", "yes"));
  }

  Person carol_{kCarolMailbox};
};

TEST_F(ContactSync, ASyncOfOneContactLeavesOtherSendersForTheAccountRound) {
  // B knows A by its identity key and keeps a chat with it.
  bob_.contact("alice", "Unverified", wire_json::to_json(alice_.own().public_key()));
  bob_.thread("chat-alice", "alice", "Unverified");
  ASSERT_TRUE(alice_.send("bob", kBobMailbox, kAliceChat, "m1", "hello bob"));
  ASSERT_TRUE(carol_.send("bob", kBobMailbox, "chat-bob", "c1", "hello from carol"));
  ASSERT_EQ(held(0, kBobMailbox, bob_.owner_token()), 6u);

  auto synced = bob_.sync("alice", "chat-alice");
  ASSERT_TRUE(synced);
  ASSERT_TRUE(synced->result) << debug(synced->result.error());
  EXPECT_EQ(*synced->result, 1u);
  EXPECT_EQ(bob_.chat_rows("chat-alice"), "m1 in m1 Fetched hello bob\n");
  EXPECT_EQ(bob_.stored, (std::vector<messaging::StoredRow>{{"chat-alice", "m1"}}));
  EXPECT_EQ(bob_.blob_text("mb:alice"), kAliceMailbox);
  // C's text, card and pair root stay, acknowledged by nobody, and make no contact yet.
  EXPECT_EQ(held(0, kBobMailbox, bob_.owner_token()), 3u);
  EXPECT_EQ(bob_.trust("alice"), "Unverified");
  for (const auto& thread : MUST(store::list_chat_threads(bob_.db())))
    EXPECT_FALSE(thread.contact_id.starts_with("inbox-")) << thread.contact_id;

  // A second sync passes them by; the account round takes them.
  synced = bob_.sync("alice", "chat-alice");
  ASSERT_TRUE(synced && synced->result);
  EXPECT_EQ(*synced->result, 0u);
  EXPECT_TRUE(bob_.stored.empty());
  EXPECT_EQ(held(0, kBobMailbox, bob_.owner_token()), 3u);
  auto fetched = bob_.round();
  ASSERT_TRUE(fetched && fetched->account.result);
  EXPECT_EQ(*fetched->account.result, 1u);
  const auto [request, chat] = bob_.request();
  EXPECT_EQ(bob_.trust(request), "PendingInbound");
  EXPECT_EQ(bob_.chat_rows(chat), "c1 in c1 Fetched hello from carol\n");
  EXPECT_EQ(held(0, kBobMailbox, bob_.owner_token()), 0u);
}

// In ghost mode over three relays: the account mailbox along one onion route, the same split.
class GhostContactSync : public ContactSync {
 protected:
  GhostContactSync() : ContactSync(3) {}
};

TEST_F(GhostContactSync, TheAccountMailboxIsPolledAlongARouteAndOtherSendersStay) {
  rc::TransportConfig ghost;
  ghost.require_tls_hops = true;
  for (Person* person : {&alice_, &bob_, &carol_}) person->transport = ghost;
  bob_.contact("alice", "Unverified", wire_json::to_json(alice_.own().public_key()));
  bob_.thread("chat-alice", "alice", "Unverified");
  ASSERT_TRUE(alice_.send("bob", kBobMailbox, kAliceChat, "m1", "hello bob"));
  ASSERT_TRUE(carol_.send("bob", kBobMailbox, "chat-bob", "c1", "hello from carol"));

  auto synced = bob_.sync("alice", "chat-alice");
  ASSERT_TRUE(synced);
  ASSERT_TRUE(synced->result) << debug(synced->result.error());
  EXPECT_EQ(*synced->result, 1u);
  EXPECT_EQ(bob_.chat_rows("chat-alice"), "m1 in m1 Fetched hello bob\n");
  EXPECT_TRUE(bob_.cache().contains("alice"));

  auto fetched = bob_.round();
  ASSERT_TRUE(fetched && fetched->account.result);
  EXPECT_EQ(*fetched->account.result, 1u);
  EXPECT_EQ(bob_.chat_rows(bob_.request().second), "c1 in c1 Fetched hello from carol\n");
}

// A contact's device that writes straight into B's account mailbox at the relay, 60 texts.
TEST_F(ContactSync, PagesFollowWhileTheirAcknowledgementsRemoveEnvelopes) {
  auto relay = rc::RelayClient::with_transport(bases_[0], {}).value();
  auto fetched = relay.fetch_prekey_bundle({std::string(kBobMailbox), "dora"});
  ASSERT_TRUE(fetched && fetched->one_time_prekey_blob);
  messenger_app::testing::PeerSender dora;
  dora.start_session(MUST(messenger_crypto::PrekeyBundle::from_relay(
      fetched->signed_prekey_blob, *fetched->one_time_prekey_blob)));
  bob_.contact("dora", "Unverified", base::as_text(dora.pin()));
  bob_.thread("chat-dora", "dora", "Unverified");
  constexpr size_t kTexts = messaging::kPollBatch + 10;
  for (size_t i = 1; i <= kTexts; ++i) {
    const std::string id = "d" + std::to_string(i);
    auto envelope = dora.send(id, messenger_app::testing::text_bytes("text " + std::to_string(i)),
                              {.mailbox = std::string(kBobMailbox)});
    auto request = MUST(messaging::enqueue_request_for_sealed(
        bob_.db(), kBobMailbox, id, std::move(envelope.payload.sealed_blob), 3600));
    ASSERT_TRUE(relay.enqueue_envelope(request)) << id;
  }

  // A full first page, all of it acknowledged, so the second is asked for.
  auto synced = bob_.sync("dora", "chat-dora");
  ASSERT_TRUE(synced && synced->result) << (synced ? debug(synced->result.error()) : "stopped");
  EXPECT_EQ(*synced->result, kTexts);
  EXPECT_EQ(held(0, kBobMailbox, bob_.owner_token()), 0u);
}

TEST_F(ContactSync, ASessionSavedByThePairPollIsTheOneTheLettersLeaveOn) {
  ASSERT_NO_FATAL_FAILURE(reply_then_answer());
  const auto [alice, chat] = bob_.request();
  // A letter of B's waits for A's key.
  MUST(store::put_chat_message(bob_.db(), {.message_id = "l1",
                                           .chat_id = chat,
                                           .direction = "out",
                                           .status = "Sending",
                                           .body = messaging::encrypt_history(
                                               bob_.history_key(), base::as_bytes("a letter"))}));
  ASSERT_TRUE(messaging::letter_wait_push(bob_.db(), alice,
                                          {.relay_base = bases_[0],
                                           .contact_mailbox = std::string(kAliceMailbox),
                                           .sender_id = "bob",
                                           .chat_id = chat,
                                           .message_id = "l1"}));

  auto synced = bob_.sync(alice, chat);
  ASSERT_TRUE(synced);
  ASSERT_TRUE(synced->result) << debug(synced->result.error());
  EXPECT_EQ(*synced->result, 1u);
  EXPECT_TRUE(messaging::letter_wait_list(bob_.db(), alice).empty());

  // A opens the receipt of its text and the letter.
  ASSERT_TRUE(alice_.round());
  EXPECT_EQ(alice_.chat_rows(kAliceChat),
            "m1 out m1 Acked hello bob\n"
            "r1 in r1 Fetched hello alice\n"
            "r2 in r2 Fetched still there?\n"
            "m2 out m2 Acked yes\n"
            "l1 in l1 Fetched a letter\n");
  // And B still opens A's next text.
  ASSERT_TRUE(alice_.send("bob", kBobMailbox, kAliceChat, "m3", "good"));
  synced = bob_.sync(alice, chat);
  ASSERT_TRUE(synced && synced->result);
  EXPECT_EQ(*synced->result, 1u);
  EXPECT_NE(bob_.chat_rows(chat).find("m3 in m3 Fetched good\n"), std::string::npos)
      << bob_.chat_rows(chat);
}

TEST_F(ContactSync, AStoppedSyncLeavesTheCacheEntryEmptyAndWritesNothingMore) {
  ASSERT_NO_FATAL_FAILURE(reply_then_answer());
  const auto [alice, chat] = bob_.request();

  std::stop_source stopping;
  std::string at_stop;
  messaging::InboundHandlers handlers = messaging::poll_handlers();
  handlers.retry_attachments = [&](store::EncryptedDb&, const messaging::HistoryKey&,
                                   rc::RelayClient*, const std::optional<std::filesystem::path>&,
                                   std::optional<std::string_view>,
                                   std::stop_token) -> messaging::Result<void> {
    // The first page of the account mailbox, once the session is out of the cache.
    if (!stopping.stop_requested()) {
      EXPECT_FALSE(bob_.cache().contains(alice));
      at_stop = bob_.snapshot();
      stopping.request_stop();
    }
    return base::ok();
  };
  EXPECT_FALSE(bob_.sync(alice, chat, handlers, stopping.get_token()));
  EXPECT_FALSE(bob_.cache().contains(alice));
  EXPECT_EQ(bob_.snapshot(), at_stop);

  // The next sync takes the session from the store and A's text from the pair mailbox.
  auto synced = bob_.sync(alice, chat);
  ASSERT_TRUE(synced && synced->result);
  EXPECT_EQ(*synced->result, 1u);
  EXPECT_NE(bob_.chat_rows(chat).find("m2 in m2 Fetched yes\n"), std::string::npos);
}

// The decryption of the account page fails with a relay error (its attachment retry could not
// reach the relay): the pass goes on without the contact's session and answers that error, the
// cache keeps no entry, and the next sync opens A's text with the stored session.
TEST_F(ContactSync, ARelayErrorOfTheDecryptionDropsTheSessionForThePassOnly) {
  exchange();
  const auto [alice, chat] = bob_.request();
  ASSERT_TRUE(bob_.send(alice, kAliceMailbox, chat, "r2", "still there?"));
  ASSERT_TRUE(bob_.cache().contains(alice));

  const auto refused =
      messaging::MessagingError::relay(rc::RelayClientError::Kind::RelayUnavailable);
  messaging::InboundHandlers handlers = messaging::poll_handlers();
  handlers.retry_attachments =
      [&](store::EncryptedDb&, const messaging::HistoryKey&, rc::RelayClient*,
          const std::optional<std::filesystem::path>&, std::optional<std::string_view>,
          std::stop_token) -> messaging::Result<void> { return base::fail(refused); };
  auto synced = bob_.sync(alice, chat, handlers);
  ASSERT_TRUE(synced);
  ASSERT_FALSE(synced->result);
  EXPECT_EQ(synced->result.error(), refused);
  EXPECT_FALSE(bob_.cache().contains(alice));

  ASSERT_TRUE(alice_.round());
  ASSERT_TRUE(alice_.send("bob", kBobMailbox, kAliceChat, "m2", "yes"));
  synced = bob_.sync(alice, chat);
  ASSERT_TRUE(synced && synced->result) << (synced ? debug(synced->result.error()) : "stopped");
  EXPECT_EQ(*synced->result, 1u);
  EXPECT_NE(bob_.chat_rows(chat).find("m2 in m2 Fetched yes\n"), std::string::npos)
      << bob_.chat_rows(chat);
}

}  // namespace
}  // namespace e2e
