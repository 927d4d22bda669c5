/*
 * Tests sending a message through an onion route: what the last hop receives, how the first hop's
 * answer becomes a chat status or an error, and which writes remain after a failure. The fixture
 * pins a session from A to B and builds a route whose layers the test can peel. A scripted onion
 * records each packet and gives a fixed answer. The tests compare the stored session before and
 * after a send, because it moves on even when nothing is delivered.
 */
#include "messenger_app/outbound/onion_send.h"

#include <gtest/gtest.h>

#include "json/codec.h"
#include "messenger_app/messaging/padded_frame.h"
#include "messenger_app/outbound/outbound_pin.h"
#include "messenger_app/testing/outbound_fixture.h"
#include "messenger_app/testing/scripted_onion.h"
#include "messenger_crypto/encrypted_envelope.h"
#include "messenger_store/sessions.h"

namespace {

using namespace messenger_app::testing;
using namespace messenger_app::messaging;
namespace store = messenger_store;
namespace proto = messenger_relay_protocol;
using messenger_relay_client::RelayClientError;
using Kind = RelayClientError::Kind;

// Stores the session as well as returning it, so the sends below start with a primary row that
// matches the session in hand.
messenger_crypto::MessengerSession pinned_session(SenderProfile& a,
                                                  const messenger_crypto::PrekeyBundle& bundle) {
  return MUST(
      pin_and_store_outbound(a.db(), a.own(), "bob", bundle,
                             MUST(messenger_crypto::start_outbound_session(a.own(), bundle))));
}

// A with a primary session to B, sending along a route of three generated hops.
class OnionSend : public ::testing::Test {
 protected:
  // Null hops stand for the fixture's route; a pointer lets a test pass an empty route, which
  // differs from passing none.
  Result<ChatStatus> send(const ScriptedOnion& onion, std::string_view id, bool record_row = true,
                          const std::vector<OnionHop>* hops = nullptr) {
    return send_over_swarm_onion_via(
        onion, hops ? *hops : route.hops(), {}, a.db(), session, "bob", "chat-bob", "mb:bob",
        a.history_key(), id, base::as_bytes(std::string_view("hello bob")), record_row, kTtl);
  }
  // The serialised session serves as a fingerprint: a changed text means that a send advanced and
  // stored it. A primary row must exist.
  std::string stored_session() {
    return std::string(base::as_text(
        MUST(store::get_crypto_session(a.db(), "bob", "primary"))->session_blob.view()));
  }

  // The order of these members matters: the bundle is taken from b, and the session needs both a
  // and the bundle.
  SenderProfile a;
  PeerDevice b;
  messenger_crypto::PrekeyBundle bundle = b.bundle();
  messenger_crypto::MessengerSession session = pinned_session(a, bundle);
  PeelingRoute route{3};
};

TEST_F(OnionSend, TakenByTheFirstHopIsDegradedAndBOpensWhatTheTerminalGets) {
  ScriptedOnion onion(ForwardAnswer(base::ok()));
  // The first hop's yes says only that it took the packet, not that a relay stored the envelope,
  // so the status is Degraded and not AcceptedByRelay.
  EXPECT_EQ(MUST(send(onion, "m-1")), ChatStatus::Degraded);
  EXPECT_EQ(a.chat_rows("chat-bob"), "m-1 out m-1 Degraded hello bob\n");
  ASSERT_EQ(onion.calls().size(), 1u);
  EXPECT_EQ(onion.calls()[0].first_hop, route.hops()[0].base);
  // The request's ttl equals the number of hops in the route.
  EXPECT_EQ(onion.calls()[0].request.ttl, 3);

  // Peeling the layers gives the bytes meant for the last hop, which must be an ordinary enqueue
  // request.
  auto payload = route.terminal_payload(onion.calls()[0].request.packet);
  ASSERT_TRUE(payload);
  auto request = MUST(wire_json::from_json<proto::EnqueueRequest>(*payload));
  EXPECT_EQ(request.envelope.header.envelope_id, "m-1");
  EXPECT_EQ(request.envelope.header.recipient_mailbox, "mb:bob");
  EXPECT_EQ(request.envelope.header.ttl_secs, kTtl);
  auto json =
      MUST(messenger_crypto::envelope_wrap::unwrap(b.wrap, request.envelope.payload.sealed_blob));
  auto olm = MUST(wire_json::from_json<messenger_crypto::EncryptedEnvelope>(json)).sealed;
  // Two layers are opened in turn: first the wrap with B's wrap key, then the Olm message inside
  // it, which also starts B's session.
  auto first = MUST(b.identity.accept_inbound_first(olm, a.own().curve25519_b64()));
  // The plaintext is bound to the message id, so it can be read only with the id "m-1" that the
  // envelope header carries.
  EXPECT_EQ(base::as_text(*bound_plain(first.plaintext.view(), base::as_bytes("m-1"))),
            "hello bob");
}

TEST_F(OnionSend, AnswersAndRows) {
  struct Case {
    const char* name;
    // There are two levels of failure. An inner one is the hop's own refusal and gives the status
    // Failed, with a row if asked for. An outer one means that the packet could not be handed over
    // at all; it is returned as an error and leaves no row.
    Result<ForwardAnswer> answer;
    bool record_row;
    const char* outcome;  // the state's name or the error's debug form
    const char* row;      // the chat's rows after the send
  } cases[] = {
      {"taken, no row asked", ForwardAnswer(base::ok()), false, "Degraded", ""},
      {"rate limited", ForwardAnswer(base::fail(RelayClientError(Kind::RateLimited))), true,
       "Failed", "m-2 out m-2 Failed hello bob\n"},
      {"rate limited, no row asked", ForwardAnswer(base::fail(RelayClientError(Kind::RateLimited))),
       false, "Failed", ""},
      {"no answer", ForwardAnswer(base::fail(RelayClientError(Kind::RelayUnavailable))), true,
       "Failed", "m-4 out m-4 Failed hello bob\n"},
      {"no client for the first hop",
       base::fail(MessagingError::relay(RelayClientError(Kind::RelayUnavailable))), true,
       "Relay(RelayUnavailable)", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The ids follow the position in the table, which is why the expected rows of the second and
    // fourth case name m-2 and m-4.
    const std::string id = "m-" + std::to_string(++n);
    // The cases share one chat, so the row of the case before is removed. On the first pass this
    // deletes m-0, which does not exist, and that must succeed too.
    MUST(store::delete_chat_message(a.db(), "m-" + std::to_string(n - 1)));
    ScriptedOnion onion(c.answer);
    const std::string before = stored_session();
    auto sent = send(onion, id, c.record_row);
    EXPECT_EQ(sent ? std::string(name(*sent)) : debug(sent.error()), c.outcome);
    EXPECT_EQ(a.chat_rows("chat-bob"), c.row);
    // Sealing has used up a message key by then, so the advanced session must be stored even when
    // the hop refuses.
    EXPECT_NE(stored_session(), before) << "the session advanced in any case";
    EXPECT_EQ(onion.calls().size(), 1u);
  }
}

TEST_F(OnionSend, AnEmptyRouteIsCryptoAfterTheSessionAdvanced) {
  ScriptedOnion onion(ForwardAnswer(base::ok()));
  const std::string before = stored_session();
  // With no hops there is no packet to build, and the failure appears only after the text was
  // sealed.
  const std::vector<OnionHop> none;
  auto sent = send(onion, "m-1", true, &none);
  ASSERT_FALSE(sent);
  EXPECT_EQ(debug(sent.error()), "Crypto");
  EXPECT_TRUE(onion.calls().empty());
  EXPECT_EQ(a.chat_rows("chat-bob"), "");
  EXPECT_NE(stored_session(), before);
}

TEST_F(OnionSend, ARefusedSealSendsNothing) {
  // The contact is blocked after its session was pinned, so the refusal must come from the send
  // itself and not from a missing session.
  MUST(store::set_crypto_contact_trust(a.db(), "bob", "Blocked", false));
  ScriptedOnion onion(ForwardAnswer(base::ok()));
  auto sent = send(onion, "m-1");
  ASSERT_FALSE(sent);
  EXPECT_EQ(debug(sent.error()), "ContactNotTrusted");
  EXPECT_TRUE(onion.calls().empty());
}

TEST_F(OnionSend, ARowThatCannotBeWrittenIsStore) {
  ScriptedOnion onion(ForwardAnswer(base::ok()));
  EXPECT_EQ(MUST(send(onion, "m-1")), ChatStatus::Degraded);  // creates what a first send needs
  int writes = 0;
  // The condition is never true, so this callback cancels nothing and only counts the operations
  // of one send.
  MUST(a.db().cancel_operations_when([&] { return ++writes < 0; }));
  EXPECT_EQ(MUST(send(onion, "m-2")), ChatStatus::Degraded);
  const int per_send = writes;  // the row is the last write of a send

  writes = 0;
  // The third send takes the same number of operations as the second, so cancelling number
  // per_send hits its last write, the row.
  MUST(a.db().cancel_operations_when([&] { return ++writes == per_send; }));
  auto sent = send(onion, "m-3");
  // The callback is replaced before the checks, so that reading the rows below is not counted or
  // cancelled.
  MUST(a.db().cancel_operations_when([] { return false; }));
  ASSERT_FALSE(sent);
  EXPECT_EQ(debug(sent.error()), "Store");
  // The third call shows that the packet had already gone out when the row failed: Store here does
  // not mean that nothing was sent.
  EXPECT_EQ(onion.calls().size(), 3u);
  EXPECT_EQ(a.chat_rows("chat-bob"),
            "m-1 out m-1 Degraded hello bob\nm-2 out m-2 Degraded hello bob\n");
}

}  // namespace
