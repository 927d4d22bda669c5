// The send that seals once and keeps the sealed bytes: what B opens, a re-send that the relays
// already hold, the send without a chat row, a sealing refusal, the lifetime from a given term
// or from the relays' information, and a stop in the middle of the write.
#include "messenger_app/swarm_write/kept_sealed_send.h"

#include <gtest/gtest.h>

#include "messenger_app/swarm_write/testing/scripted_relay.h"
#include "messenger_app/swarm_write/testing/swarm_sides.h"
#include "messenger_relay_client/testing/fake_relay.h"
#include "messenger_relay_client/testing/slow_answers.h"
#include "messenger_store/sessions.h"

namespace {

using namespace messenger_app::messaging;
using namespace messenger_app::testing;
using core_protocol::types::DeliveryState;
using Kind = messenger_relay_client::RelayClientError::Kind;
namespace rct = messenger_relay_client::testing;

// Runs the send under test against scripted relays, with the sender and receiver of SwarmSides.
// Each test gets a new fixture, and so its own store, session and outbox.
class KeptSealedSend : public ::testing::Test, public SwarmSides {
 protected:
  // The list is ordered by key bytes, so the position of a key says nothing about the signer
  // number it came from.
  KeptSealedSend() {
    for (uint8_t n = 1; n <= 5; ++n) keys.push_back(relay_key(n));
    std::sort(keys.begin(), keys.end());
  }

  // Relay n has a single answer, a receipt signed by key n, which is in keys. Asking the same
  // relay a second time gets RelayUnavailable, so a test that sends twice needs a fresh set.
  static std::vector<ScriptedRelay> five_receipts() {
    std::vector<ScriptedRelay> relays;
    for (uint8_t n = 1; n <= 5; ++n) {
      relays.emplace_back("https://relay-" + std::to_string(n) + ".test",
                          std::vector{receipt_by(n)});
    }
    return relays;
  }

  // All sends of a test share one session, so a second send continues where the first left it.
  // Without a kept list the sealed bytes are not handed back to the test.
  Result<ChatStatus> send(const std::vector<ScriptedRelay>& relays, std::string_view id,
                          std::string_view text, std::vector<KeptEnvelope>* kept = nullptr,
                          bool record_row = true, std::stop_token stop = {}) {
    return send_over_swarm_keeping_sealed_via(
        kTtl, std::span<const ScriptedRelay>(relays), keys, a.db(), session, a.history_key(),
        {"bob", kBobChat, kBobMailbox, id, base::as_bytes(text), record_row}, kept, stop);
  }

  std::vector<relay_receipts::RelayKey> keys;
};

TEST_F(KeptSealedSend, BOpensTheOneEnvelopeThatEveryRelayGot) {
  auto relays = five_receipts();
  std::vector<KeptEnvelope> kept;
  ASSERT_EQ(MUST(send(relays, "m-1", "hello bob", &kept)), ChatStatus::AcceptedByRelay);
  ASSERT_EQ(kept.size(), 1u);
  // Opening this envelope also creates B's session, which the second message below depends on.
  EXPECT_EQ(open_at_b(kept[0].second, "m-1"), "hello bob");
  for (const auto& relay : relays) {
    ASSERT_EQ(relay.sent().size(), 1u);
    EXPECT_EQ(relay.sent()[0].ttl_secs, kTtl);
    // Equal bytes at every relay show that the text was sealed once and not again for each relay.
    EXPECT_EQ(relay.sent()[0].sealed, kept[0].second);
  }
  EXPECT_EQ(a.chat_rows(kBobChat), "m-1 out m-1 AcceptedByRelay hello bob\n");
  // One Olm step: the stored session is the one in hand, and B reads the next message on it.
  auto row = MUST(messenger_store::get_crypto_session(a.db(), "bob", "primary"));
  // If the store lagged behind the session in memory, a restart would reuse a message key; the two
  // serialised forms must therefore be equal.
  EXPECT_EQ(base::as_text(row->session_blob.view()), base::as_text(session.serialize().view()));
  auto next = five_receipts();
  ASSERT_EQ(MUST(send(next, "m-2", "and again", &kept)), ChatStatus::AcceptedByRelay);
  // The second send appends to the list it is given, so its envelope is at index 1 and the first
  // stays in place.
  EXPECT_EQ(open_at_b(kept[1].second, "m-2"), "and again");
}

TEST_F(KeptSealedSend, ReSendThatTheRelaysAlreadyHoldIsDegradedNotFailed) {
  auto first = five_receipts();
  ASSERT_EQ(MUST(send(first, "m-1", "hello bob")), ChatStatus::AcceptedByRelay);
  EXPECT_EQ(outbox().state, DeliveryState::Quorum);

  // These relays refuse with Conflict, the answer of a relay that already holds an envelope with
  // this id.
  std::vector<ScriptedRelay> again;
  for (uint8_t n = 1; n <= 5; ++n) {
    again.emplace_back("https://relay-" + std::to_string(n) + ".test",
                       std::vector{refuses(Kind::Conflict)});
  }
  ASSERT_EQ(MUST(send(again, "m-1", "hello bob")), ChatStatus::Degraded);
  // One request for each relay means that the conflict on the V2 form was not followed by a try
  // with the plain form.
  for (const auto& relay : again) EXPECT_EQ(relay.sent().size(), 1u) << "no plain enqueue";
  // The message id is the same, so the existing row changes from AcceptedByRelay to Degraded and
  // no second row appears.
  EXPECT_EQ(a.chat_rows(kBobChat), "m-1 out m-1 Degraded hello bob\n");
  OutboxView journal = outbox();
  // The journal still has one Enqueued event, and its last transition is the one from the first
  // send.
  EXPECT_EQ(journal.letters, 1u);
  EXPECT_EQ(journal.state, DeliveryState::Quorum) << "the recorded letter gains nothing";
}

TEST_F(KeptSealedSend, WithoutRowTheOutboxStillRecords) {
  auto relays = five_receipts();
  ASSERT_EQ(MUST(send(relays, "m-1", "hello bob", nullptr, false)), ChatStatus::AcceptedByRelay);
  // Leaving out the chat row must not leave out the journal: five relays still give five receipt
  // events and a quorum.
  EXPECT_EQ(a.chat_rows(kBobChat), "");
  EXPECT_EQ(outbox().state, DeliveryState::Quorum);
  EXPECT_EQ(outbox().relay_receipts, 5u);
}

TEST_F(KeptSealedSend, SealingRefusalAsksNoRelayAndKeepsNothing) {
  auto relays = five_receipts();
  std::vector<KeptEnvelope> kept;
  // One byte above the limit, 16210 + 1 = 16211, is the smallest text that must be refused.
  auto sent = send(relays, "m-1", std::string(kMaxSealedPlaintext + 1, 't'), &kept, false);
  ASSERT_FALSE(sent);
  EXPECT_EQ(debug(sent.error()), "TextTooLong { size: 16211, limit: 16210 }");
  EXPECT_TRUE(kept.empty());
  for (const auto& relay : relays) EXPECT_TRUE(relay.sent().empty());
  // The refusal has to come before the outbox is touched, or a letter would remain that has no
  // sealed bytes to send.
  EXPECT_EQ(outbox().letters, 0u);
}

// The relays are written side by side: a stop raised while one of them answers leaves every
// relay asked at most once, and nothing more is written to the store.
TEST_F(KeptSealedSend, StopAbandonsTheWriteAndWritesNothingMore) {
  exhaust_receipt_for_bob_mailbox();
  auto relays = five_receipts();
  std::stop_source stop;
  // Index 1 is the relay named relay-2. It raises the stop once it has recorded the request,
  // before its answer is returned.
  relays[1].raise_on_exchange(stop);
  std::vector<KeptEnvelope> kept;
  (void)send(relays, "m-1", "hello bob", &kept, true, stop.get_token());
  EXPECT_EQ(relays[1].sent().size(), 1u);
  // Whether another relay was asked before the stop depends on timing, so zero and one are both
  // accepted.
  for (size_t i = 0; i < relays.size(); ++i) EXPECT_LE(relays[i].sent().size(), 1u) << i;
  EXPECT_EQ(kept.size(), 1u) << "kept before anything was sent";
  EXPECT_EQ(outbox().letters, 0u);
  // No row at all is expected, not a row with a failed status: the abandoned send leaves the chat
  // as it was.
  EXPECT_EQ(row_status("m-1"), std::nullopt);
}

// The relay-client form: the lifetime is the given term, else the relays' announced one.
TEST_F(KeptSealedSend, LifetimeFromTheTermOrTheRelaysInformation) {
  struct Case {
    std::optional<uint32_t> term;
    uint32_t ttl;
    bool info_asked;
  } cases[] = {{86'400, 86'400, false}, {std::nullopt, 172'800, true}};
  int serial = 0;
  for (const Case& c : cases) {
    // Everything but the information request gets 404, so each send ends as Failed. The test is
    // about the requests the relay saw, not about delivery.
    rct::FakeRelay relay([](const rct::SeenRequest& request) {
      if (request.path == "/v1/relay/info") return rct::info_announcing(172'800);
      return rct::FakeAnswer{404, ""};
    });
    std::vector<messenger_relay_client::RelayClient> clients{relay.client()};
    // Both cases use the same profile, so each needs its own message id to get its own envelope
    // and row.
    std::string id = "m-" + std::to_string(++serial);
    auto sent = send_over_swarm_with_term(
        c.term, clients, keys, a.db(), session, a.history_key(),
        {"bob", kBobChat, kBobMailbox, id, base::as_bytes(std::string_view("hi"))});
    EXPECT_EQ(MUST(std::move(sent)), ChatStatus::Failed);
    auto seen = relay.requests();
    // The failed send makes two requests, with the information request in front only when no term
    // is given, which makes three.
    ASSERT_EQ(seen.size(), c.info_asked ? 3u : 2u);
    EXPECT_EQ(seen[0].path == "/v1/relay/info", c.info_asked);
    // With the term 86'400 the first enqueue is at index 0 and carries that value; without a term
    // it is at index 1 and carries the announced 172'800.
    const auto& enqueue = seen[c.info_asked ? 1 : 0];
    EXPECT_EQ(enqueue.path, "/v1/mailbox/enqueue_v2");
    auto request =
        MUST(wire_json::from_json<messenger_relay_protocol::EnqueueRequest>(enqueue.body));
    EXPECT_EQ(request.envelope.header.ttl_secs, c.ttl);
    EXPECT_EQ(row_status(id), "Failed");
  }
}

}  // namespace
