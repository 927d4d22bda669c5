/*
 * Checks how an enqueue request travels over an onion route, using a scripted transport that
 * records the packet and returns a prepared answer. PeelingRoute keeps the hop keys, so a test can
 * open the recorded packet as the last hop would and compare it with the request put in. The
 * scratch database links the steps of a test: invites recorded in it decide whether a later send
 * carries a token. The last test goes through enqueue_over_onion instead, with no scripted
 * transport to stand in for the first hop.
 */
#include "messenger_app/onion/onion_enqueue.h"

#include <gtest/gtest.h>

#include "json/codec.h"
#include "messenger_app/delivery/personal_relay_invite.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_app/testing/scripted_onion.h"

namespace messenger_app::messaging {
namespace {

namespace proto = messenger_relay_protocol;
namespace rc = messenger_relay_client;
using messenger_app::testing::PeelingRoute;
using messenger_app::testing::ScriptedOnion;
using rc::RelayClientError;
using Kind = RelayClientError::Kind;

// Builds an equal value on each call, so a decoded request can be compared as a whole. The invite
// token stays unset, which means that a token seen at the terminal was added on the way.
proto::EnqueueRequest prepared() {
  proto::EnqueueRequest request;
  request.envelope.header.envelope_id = "env-1";
  request.envelope.header.recipient_mailbox = "mailbox-of-bob";
  request.envelope.payload.sealed_blob = {1, 2, 3};
  request.sender_blind_token.assign(16, 7);
  return request;
}

class OnionEnqueue : public ::testing::Test {
 protected:
  // The request the route's last hop receives from the only packet sent.
  proto::EnqueueRequest at_terminal(const ScriptedOnion& onion, const PeelingRoute& route) {
    // This check does not end the test, so the access below uses at(0), which throws when nothing
    // was sent.
    EXPECT_EQ(onion.calls().size(), 1u);
    auto payload = route.terminal_payload(onion.calls().at(0).request.packet);
    return MUST(wire_json::from_json<proto::EnqueueRequest>(*payload));
  }

  messenger_app::testing::TempDir dir_;
  // Opened with dir_, so it must be declared after it: members are destroyed in reverse order and
  // the database goes first.
  messenger_store::EncryptedDb db_ = messenger_app::testing::scratch_db(dir_);
};

TEST_F(OnionEnqueue, TheTerminalGetsItsCopyAndTheFirstHopThePacket) {
  PeelingRoute route(3);
  ScriptedOnion onion(ForwardAnswer(base::ok()));
  MUST(enqueue_over_onion_via(onion, route.hops(), {}, db_, prepared()));
  EXPECT_EQ(onion.calls()[0].first_hop, route.hops()[0].base);
  // The ttl is the number of hops: 3 here, 2 for the shorter route below.
  EXPECT_EQ(onion.calls()[0].request.ttl, 3);
  EXPECT_EQ(at_terminal(onion, route), prepared());

  // The personal relay's invite token goes only to the terminal that is that relay.
  MUST(record_personal_relay_invite(db_, route.hops()[0].base, "first-hop-token"));
  // A new transport for each send, because at_terminal expects exactly one recorded call.
  ScriptedOnion first_enrolled(ForwardAnswer(base::ok()));
  MUST(enqueue_over_onion_via(first_enrolled, route.hops(), {}, db_, prepared()));
  EXPECT_EQ(at_terminal(first_enrolled, route).invite_token, std::nullopt);

  // The first hop's invite is still stored, so the send has to pick between two recorded tokens.
  MUST(record_personal_relay_invite(db_, route.hops()[2].base, "terminal-token"));
  ScriptedOnion terminal_enrolled(ForwardAnswer(base::ok()));
  MUST(enqueue_over_onion_via(terminal_enrolled, route.hops(), {}, db_, prepared()));
  auto copy = at_terminal(terminal_enrolled, route);
  EXPECT_EQ(copy.invite_token, "terminal-token");
  // With the token cleared the copy must equal the input again, so the token was the one
  // difference.
  copy.invite_token.reset();
  EXPECT_EQ(copy, prepared());

  PeelingRoute two(2);
  ScriptedOnion short_route(ForwardAnswer(base::ok()));
  MUST(enqueue_over_onion_via(short_route, two.hops(), {}, db_, prepared()));
  EXPECT_EQ(short_route.calls()[0].request.ttl, 2);
  EXPECT_EQ(at_terminal(short_route, two), prepared());
}

TEST_F(OnionEnqueue, Outcomes) {
  PeelingRoute route(3);
  struct Case {
    const char* name;
    // Two layers of failure: the outer Result fails when there is no client to send with, the
    // inner ForwardAnswer when the first hop gave no good answer. Both surface as a Relay error.
    Result<ForwardAnswer> answer;
    const char* error;  // nullptr: success
  } cases[] = {
      {"taken", ForwardAnswer(base::ok()), nullptr},
      {"rate limited", ForwardAnswer(base::fail(RelayClientError(Kind::RateLimited))),
       "Relay(RateLimited)"},
      {"no answer", ForwardAnswer(base::fail(RelayClientError(Kind::RelayUnavailable))),
       "Relay(RelayUnavailable)"},
      {"server", ForwardAnswer(base::fail(RelayClientError::server(503))), "Relay(Server(503))"},
      {"no client for the first hop",
       base::fail(MessagingError::relay(RelayClientError(Kind::ProxyRequired))),
       "Relay(ProxyRequired)"},
  };
  for (const auto& c : cases) {
    ScriptedOnion onion(c.answer);
    auto done = enqueue_over_onion_via(onion, route.hops(), {}, db_, prepared());
    // One call in the failing cases too: a failure is not retried here.
    EXPECT_EQ(onion.calls().size(), 1u) << c.name;
    if (c.error) {
      ASSERT_FALSE(done) << c.name;
      EXPECT_EQ(debug(done.error()), c.error) << c.name;
    } else {
      EXPECT_TRUE(done) << c.name;
    }
  }

  // Routes that cannot be wrapped are refused before anything is sent.
  for (size_t count : {0u, 4u}) {
    ScriptedOnion onion(ForwardAnswer(base::ok()));
    // The temporary route lives until the end of this full expression, so its hops stay valid
    // during the call.
    auto done = enqueue_over_onion_via(onion, PeelingRoute(count).hops(), {}, db_, prepared());
    ASSERT_FALSE(done);
    EXPECT_EQ(debug(done.error()), "Crypto");
    EXPECT_TRUE(onion.calls().empty());
  }
}

TEST_F(OnionEnqueue, ThroughRelaysAFirstHopWithoutClientIsRelay) {
  std::vector<OnionHop> hops = PeelingRoute(2).hops();
  // The hop keys stay valid, so wrapping works and the error is of kind Relay, not the "Crypto" of
  // a route that cannot be wrapped.
  hops[0].base = "http://relay.example.com";
  auto done = enqueue_over_onion(hops, {}, db_, prepared());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind, MessagingError::Kind::Relay);
}

}  // namespace
}  // namespace messenger_app::messaging
