/*
 * Tests the two onion routes, forward and poll, from the parsing of a final payload to the answers
 * a client sees. The fixture builds a router over an in-memory store with one registered mailbox,
 * and wraps packets to the relay's own onion key so that the router can open them. An enqueue goes
 * in through the forward route and is read back through the poll route, whose reply is sealed for
 * the sender. Settings from the environment are changed while the router is running, and later
 * requests must follow them.
 */
#include "messenger_relay_server/onion_routes.h"

#include <gtest/gtest.h>

#include "json/codec.h"
#include "messenger_relay_protocol/mailbox.h"
#include "messenger_relay_server/counters.h"
#include "messenger_relay_server/relay_keys.h"
#include "messenger_relay_server/testing/env_guard.h"
#include "object_fixture.h"

namespace messenger_relay_server {
namespace {

namespace proto = messenger_relay_protocol;
namespace onion = messenger_registration::onion;
using http::server::Response;

TEST(OnionTerminal, TaggedRequestsAreReadWholeAndBarePollsOnlyWithoutKind) {
  struct Case {
    const char* payload;
    std::optional<size_t> kind;  // index of the request's alternative
    std::optional<std::string> cursor;
  };
  // A payload with a kind must match that kind in full; one without a kind is read as a poll if it
  // names a mailbox. So an ack lacking its envelope_ids is refused, where falling back to a poll
  // would hand out mail for a request that meant something else.
  const Case kCases[] = {
      {R"({"kind":"poll","mailbox":"m","poll_cursor":"e1"})", 0, "e1"},
      {R"({"mailbox":"m","owner_token":[1],"max":5,"poll_cursor":"e2"})", 0, "e2"},
      {R"({"mailbox":"m"})", 0, std::nullopt},
      {R"({"invite_id":"i","kind":"invite"})", 2, std::nullopt},
      {R"({"kind":"ack","mailbox":"m","owner_token":[1],"envelope_ids":["a"]})", 5, std::nullopt},
      // Refused, never run as polls although they carry a mailbox.
      {R"({"kind":"ack","mailbox":"m","owner_token":[1]})", std::nullopt, std::nullopt},
      {R"({"kind":"wipe","mailbox":"m"})", std::nullopt, std::nullopt},
      {R"({"kind":7,"mailbox":"m"})", std::nullopt, std::nullopt},
      {R"({"kind":"poll"})", std::nullopt, std::nullopt},
      {R"({"owner_token":[1]})", std::nullopt, std::nullopt},
      {R"({"mailbox":"m"} x)", std::nullopt, std::nullopt},
      {R"([1,2])", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : kCases) {
    auto parsed = parse_onion_terminal(base::as_bytes(std::string_view(c.payload)));
    // Comparing presence first covers the refused cases; the index is compared only when there is
    // a parsed request.
    ASSERT_EQ(parsed.has_value(), c.kind.has_value()) << c.payload;
    if (!parsed) continue;
    EXPECT_EQ(parsed->request.value.index(), *c.kind) << c.payload;
    EXPECT_EQ(parsed->poll_cursor, c.cursor) << c.payload;
  }
}

// The store behind the fixture. Limits that are not set here keep the defaults of the struct.
StoreHandle onion_store() {
  messenger_relay_store::RelayStoreLimits limits;
  limits.max_envelope_bytes = 65536;
  limits.max_mailbox_bytes = 1 << 20;
  limits.max_envelopes_per_mailbox = 100;
  limits.message_ttl_secs = 3600;
  limits.max_upload_bytes_per_sender_window = 1 << 20;
  limits.rate_limit_window_secs = 3600;
  auto opened = messenger_relay_store::RelayStore::open_in_memory(
      limits, messenger_relay_store::RelayMode::Public);
  return shared(std::move(opened).value(), false);
}

class OnionRoutesTest : public ::testing::Test {
 protected:
  // Members are built in the order they are declared, not the order written here, so store_ must
  // stay above router_, which is made from it.
  OnionRoutesTest() : store_(onion_store()), router_(route_table(store_)) {
    // The key comes from the same store the router uses. A key generated apart from it would make
    // the relay fail to open the packets.
    key_ = store_->locked([](RelayStore& s) { return relay_onion_key(s); })->public_bytes();
    store_->locked([](RelayStore& s) { EXPECT_TRUE(s.register_mailbox(kMailbox, kOwner, 1)); });
  }

  Response post(std::string_view path, const base::Bytes& packet, uint8_t ttl) {
    proto::OnionForwardRequest body{packet, ttl};
    return call(*router_, with_body("POST", std::string(path), wire_json::to_json(body),
                                    {{"content-type", "application/json"}}));
  }

  // The base address is never dialled with a single hop: a hop's address is carried in the layer
  // before it, and here there is none.
  onion::WrappedWithReply wrap_one(std::string_view payload, std::string base = "http://self") {
    return *onion::wrap_with_reply({{std::move(base), key_}}, base::as_bytes(payload));
  }

  // Declared first, so it is destroyed last, after the router and the store that run under the
  // changed environment.
  EnvGuard env_;
  StoreHandle store_;
  std::shared_ptr<http::server::Router> router_;
  std::array<uint8_t, 32> key_{};
};

// The default sender token of 16 bytes is accepted; the refusal table passes 15 to get one that is
// too short.
proto::EnqueueRequest enqueue_request(std::string id, size_t blind = 16) {
  proto::EnqueueRequest request;
  request.envelope.header.protocol_version = 3;
  request.envelope.header.envelope_id = std::move(id);
  request.envelope.header.recipient_mailbox = std::string(kMailbox);
  request.envelope.header.nonce.assign(24, 5);
  request.envelope.header.ttl_secs = 600;
  request.envelope.payload.sealed_blob = {1, 2, 3};
  request.sender_blind_token.assign(blind, 9);
  return request;
}

TEST_F(OnionRoutesTest, OneHopEnqueueThenSealedPoll) {
  auto enqueue = wrap_one(wire_json::to_json(enqueue_request("env-1")));
  Response stored = post("/v1/onion/forward", enqueue.packet, 1);
  // Success on the forward route is a bare 200 with an empty body; only the poll route has
  // something to return.
  EXPECT_EQ(stored.status, 200u);
  EXPECT_TRUE(stored.body.empty());

  proto::OnionTerminalRequest poll{proto::OnionPollRequest{std::string(kMailbox), kOwner, {}, 10}};
  auto wrapped = wrap_one(wire_json::to_json(poll));
  Response answer = post("/v1/onion/poll", wrapped.packet, 1);
  ASSERT_EQ(answer.status, 200u);
  EXPECT_EQ(header_value(answer, "content-type"), "application/octet-stream");
  // The body is ciphertext, opened with the reply keys kept from wrapping this very poll. Keys
  // from the enqueue packet would not fit.
  auto opened = onion::open_reply(wrapped.reply_keys, base::as_bytes(answer.body));
  ASSERT_TRUE(opened.has_value());
  auto envelopes = wire_json::from_json<std::vector<proto::Envelope>>(*opened);
  ASSERT_TRUE(envelopes.has_value());
  ASSERT_EQ(envelopes->size(), 1u);
  EXPECT_EQ((*envelopes)[0].header.envelope_id, "env-1");
}

TEST_F(OnionRoutesTest, RefusalsOfBothRoutes) {
  // The numbers 111, 119, 110 are the bytes of "own", the fixture's owner key. This poll is
  // therefore valid, and with a ttl of 0 the 502 can only be due to the ttl.
  auto poll = wrap_one(R"({"mailbox":"mbx","owner_token":[111,119,110]})");
  struct Case {
    const char* name;
    const char* path;
    base::Bytes packet;
    uint8_t ttl;
    unsigned status;
  };
  // The unknown kind and the incomplete ack carry the right mailbox and owner, so the 400 shows
  // that they were not run as polls. Failures of the request itself, such as an unknown invite or
  // a wrong owner, keep their own status, 404 and 403.
  const Case kCases[] = {
      {"spent ttl, forward", "/v1/onion/forward", poll.packet, 0, 502},
      {"spent ttl, poll", "/v1/onion/poll", poll.packet, 0, 502},
      {"55 bytes, forward", "/v1/onion/forward", base::Bytes(55, 1), 3, 400},
      {"55 bytes, poll", "/v1/onion/poll", base::Bytes(55, 1), 3, 400},
      {"unknown kind", "/v1/onion/poll",
       wrap_one(R"({"kind":"wipe","mailbox":"mbx","owner_token":[111,119,110]})").packet, 1, 400},
      {"ack without ids", "/v1/onion/poll",
       wrap_one(R"({"kind":"ack","mailbox":"mbx","owner_token":[111,119,110]})").packet, 1, 400},
      {"not an enqueue request", "/v1/onion/forward", wrap_one(R"({"x":1})").packet, 1, 400},
      {"short sender token", "/v1/onion/forward",
       wrap_one(wire_json::to_json(enqueue_request("env-2", 15))).packet, 1, 400},
      {"unknown invite", "/v1/onion/poll",
       wrap_one(R"({"kind":"invite","invite_id":"nope"})").packet, 1, 404},
      {"wrong owner", "/v1/onion/poll",
       wrap_one(R"({"kind":"poll","mailbox":"mbx","owner_token":[1]})").packet, 1, 403},
  };
  for (const auto& c : kCases) {
    Response answer = post(c.path, c.packet, c.ttl);
    EXPECT_EQ(answer.status, c.status) << c.name;
    // A refusal must not look like a sealed reply, or a client would try to decrypt an error
    // message. An answer with no content type passes as well.
    EXPECT_NE(header_value(answer, "content-type"), "application/octet-stream") << c.name;
  }
}

TEST_F(OnionRoutesTest, NextHopsOnLoopbackNeedTheFlag) {
  auto other = core_crypto::device_pairing::PairingKey::generate();
  // The next hop is a port on this machine where nothing listens.
  auto wrapped =
      *onion::wrap_with_reply({{"http://self", key_}, {"http://127.0.0.1:1", other.public_bytes()}},
                              base::as_bytes(std::string_view(R"({"mailbox":"m"})")));
  // The counters are shared by the whole process, so the test checks that each rises by one,
  // whatever it was before. Each route has its own counter.
  uint64_t refused = counters().onion_forward_refused.load();
  uint64_t poll_refused = counters().onion_poll_forward_refused.load();
  EXPECT_EQ(post("/v1/onion/forward", wrapped.packet, 2).status, 403u);
  EXPECT_EQ(post("/v1/onion/poll", wrapped.packet, 2).status, 403u);
  EXPECT_EQ(counters().onion_forward_refused.load(), refused + 1);
  EXPECT_EQ(counters().onion_poll_forward_refused.load(), poll_refused + 1);

  env_.set("TAVRIN_RELAY_FORWARD_ALLOW_LOOPBACK", "1");
  // The same packet now gets past the address check, and 502 reports the failed connection to the
  // closed port. The router was built before the flag was set, so the flag is read per request.
  EXPECT_EQ(post("/v1/onion/forward", wrapped.packet, 2).status, 502u);
  // The forward just made already counts against the new limit of 1, although it ended in 502.
  env_.set("TAVRIN_RELAY_FORWARD_MAX_PER_MIN", "1");
  // The window is shared by both routes, so the second forward of this minute is over it.
  EXPECT_EQ(post("/v1/onion/poll", wrapped.packet, 2).status, 429u);
}

}  // namespace
}  // namespace messenger_relay_server
