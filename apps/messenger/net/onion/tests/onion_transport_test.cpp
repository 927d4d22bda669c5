/*
 * Tests the transport that posts onion packets to the first hop and the round trips built on it.
 * The forward tests feed plain HTTP statuses to the client and check which error comes out. The
 * round trips need a hop that can really peel, so TerminalHop owns a key, opens the packet, lets a
 * callback answer the payload and seals the result under the reply secret found in the layer.
 * Prekey fetching runs on the same path, with typed JSON inside the sealed layers.
 */
#include "messenger_app/onion/onion_transport.h"

#include <gtest/gtest.h>

#include <functional>

#include "core_crypto/device_pairing.h"
#include "json/codec.h"
#include "messenger_app/delivery/enqueue_requests.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_relay_client/testing/fake_relay.h"
#include "messenger_relay_server/onion_layers.h"

namespace messenger_app::messaging {
namespace {

namespace proto = messenger_relay_protocol;
namespace rc = messenger_relay_client;
using core_crypto::device_pairing::PairingKey;
using rc::RelayClientError;
using rc::testing::FakeAnswer;
using rc::testing::FakeRelay;
using Kind = RelayClientError::Kind;

// The forward tests never peel this packet, so its bytes can be arbitrary; they just have to
// arrive unchanged.
const proto::OnionForwardRequest kPacket{{1, 2, 3, 4}, 3};

proto::OnionForwardRequest sent_request(const rc::testing::SeenRequest& seen) {
  return MUST(wire_json::from_json<proto::OnionForwardRequest>(seen.body));
}

// Each hop gets a fresh key but the same base, so a single fake relay can act as the first hop of
// a route of any length.
std::vector<OnionHop> hops_to(const std::string& base, size_t count) {
  std::vector<OnionHop> hops;
  for (size_t i = 0; i < count; ++i) hops.push_back({base, PairingKey::generate().public_bytes()});
  return hops;
}

// The status alone decides. The listed client errors map to their own kinds, 500 and 503 keep
// their number, and statuses without a mapping, such as 405 or a 302 redirect, count as
// RelayUnavailable.
TEST(RelayOnionForward, TheFirstHopsStatusIsTheAnswer) {
  struct Case {
    int status;
    std::optional<RelayClientError> error;
  } cases[] = {
      {200, std::nullopt},
      {202, std::nullopt},
      {400, Kind::Malformed},
      {422, Kind::Malformed},
      {401, Kind::Unauthorized},
      {403, Kind::Unauthorized},
      {404, Kind::NotFound},
      {409, Kind::Conflict},
      {410, Kind::Expired},
      {413, Kind::PayloadTooLarge},
      {429, Kind::RateLimited},
      {507, Kind::QuotaExceeded},
      {500, RelayClientError::server(500)},
      {503, RelayClientError::server(503)},
      {405, Kind::RelayUnavailable},
      {302, Kind::RelayUnavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    FakeRelay relay(FakeAnswer{c.status, "not read"});
    auto answer = RelayOnionTransport{}.forward(relay.base(), {}, kPacket, {});
    // The outer result holds because a client existed and the request went out; the first hop's
    // verdict is the inner one.
    ASSERT_TRUE(answer) << debug(answer.error());
    if (c.error) {
      ASSERT_FALSE(*answer);
      EXPECT_EQ(answer->error(), *c.error);
    } else {
      EXPECT_TRUE(*answer);
    }
    auto seen = relay.only_request();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/v1/onion/forward");
    EXPECT_EQ(sent_request(seen), kPacket);
  }
}

TEST(RelayOnionForward, NoAnswerAndNoClient) {
  // The relay takes the request and sends back no bytes. That is an inner failure, unlike the
  // refused base below, which fails in the outer result.
  FakeRelay silent(FakeAnswer{.raw = ""});
  auto unanswered = RelayOnionTransport{}.forward(silent.base(), {}, kPacket, {});
  ASSERT_TRUE(unanswered);
  ASSERT_FALSE(*unanswered);
  EXPECT_EQ(unanswered->error(), RelayClientError(Kind::RelayUnavailable));

  // Cleartext to a public host: no client, so nothing is sent.
  auto refused = RelayOnionTransport{}.forward("http://relay.example.com", {}, kPacket, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, MessagingError::Kind::Relay);
}

// The first hop of a one-hop route, as a relay is: it peels its layer with its onion key and
// seals what `answer` makes of the terminal payload under the hop's reply secret.
class TerminalHop {
 public:
  using Answer = std::function<std::string(base::ByteView payload)>;
  // The handler captures this, so the object has to stay at one address while its relay runs.
  explicit TerminalHop(Answer answer)
      : answer_(std::move(answer)),
        relay_([this](const rc::testing::SeenRequest& seen) { return serve(seen); }) {}

  std::vector<OnionHop> route() const { return {{relay_.base(), key_.public_bytes()}}; }
  FakeRelay& relay() { return relay_; }

 private:
  FakeAnswer serve(const rc::testing::SeenRequest& seen) const {
    auto request = wire_json::from_json<proto::OnionForwardRequest>(seen.body);
    // A request that cannot be read, peeled or ended here gets a 400, which the client reports as
    // Relay(Malformed), so a broken packet shows up in the test as an error.
    if (!request || seen.path != "/v1/onion/poll") return {400, ""};
    // Peeling also hands out the reply secret, without which the answer could not be sealed so
    // that the sender can open it.
    auto peeled = messenger_relay_server::peel_keep_secret(key_, request->packet);
    if (!peeled) return {400, ""};
    auto* terminal = std::get_if<messenger_relay_server::PeeledTerminal>(&peeled->peeled);
    if (!terminal) return {400, ""};
    base::Bytes sealed = MUST(messenger_relay_server::seal_reply(
        peeled->reply_secret, base::as_bytes(answer_(terminal->payload))));
    return {200, std::string(base::as_text(sealed))};
  }

  // The key and the callback are declared before the relay, whose handler uses them: they are
  // ready when it starts and outlive it on destruction.
  PairingKey key_ = PairingKey::generate();
  Answer answer_;
  FakeRelay relay_;
};

TEST(OnionRoundTrip, TheSealedAnswerOpensWithTheKeptKeys) {
  TerminalHop hop(
      [](base::ByteView payload) { return "answer to " + std::string(base::as_text(payload)); });
  auto opened = onion_terminal_roundtrip(base::to_bytes("question"), hop.route(), {});
  ASSERT_TRUE(opened) << debug(opened.error());
  EXPECT_EQ(base::as_text(*opened), "answer to question");
  EXPECT_EQ(sent_request(hop.relay().only_request()).ttl, 1);
}

TEST(OnionRoundTrip, RefusalsOfTheRouteAndTheFirstHop) {
  FakeRelay relay([](const rc::testing::SeenRequest& seen) -> FakeAnswer {
    // The ttl equals the number of hops, so a test picks the relay's behaviour by route length:
    // two hops get a 404, three a 200 with a body that cannot be opened.
    auto ttl = sent_request(seen).ttl;
    if (ttl == 2) return {404, "not read"};
    return {200, std::string(600, 'x')};  // no sealed reply for these keys
  });
  // No hop and four hops cannot be wrapped: nothing is sent.
  for (size_t count : {0u, 4u}) {
    auto wrapped = onion_terminal_roundtrip(base::to_bytes("q"), hops_to(relay.base(), count), {});
    ASSERT_FALSE(wrapped);
    EXPECT_EQ(debug(wrapped.error()), "Crypto");
  }
  EXPECT_TRUE(relay.requests().empty());

  auto not_found = onion_terminal_roundtrip(base::to_bytes("q"), hops_to(relay.base(), 2), {});
  ASSERT_FALSE(not_found);
  EXPECT_EQ(debug(not_found.error()), "Relay(NotFound)");
  auto unopened = onion_terminal_roundtrip(base::to_bytes("q"), hops_to(relay.base(), 3), {});
  ASSERT_FALSE(unopened);
  EXPECT_EQ(debug(unopened.error()), "Crypto");

  rc::TransportConfig capped;
  // The same 600-byte body now exceeds the limit of 100 and is rejected as Malformed. Without the
  // cap it was read in full and failed at opening, as "Crypto".
  capped.max_body_bytes = 100;
  auto too_long = onion_terminal_roundtrip(base::to_bytes("q"), hops_to(relay.base(), 3), capped);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(debug(too_long.error()), "Relay(Malformed)");

  auto seen = relay.requests();
  // The 404, the unopened reply and the capped one; the routes that could not be wrapped added
  // nothing.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].path, "/v1/onion/poll");
  EXPECT_EQ(sent_request(seen[0]).ttl, 2);
  EXPECT_EQ(sent_request(seen[1]).ttl, 3);

  auto no_client =
      onion_terminal_roundtrip(base::to_bytes("q"), hops_to("http://relay.example.com", 2), {});
  ASSERT_FALSE(no_client);
  EXPECT_EQ(no_client.error().kind, MessagingError::Kind::Relay);
}

TEST(OnionRoundTrip, AStopEndsTheWait) {
  TerminalHop hop([](base::ByteView) { return std::string("late"); });
  std::stop_source stop;
  // The stop is requested when the packet reaches the relay, so it hits a client that is already
  // waiting, without relying on a sleep. The caller sees RelayUnavailable, the same error as for a
  // hop that does not answer.
  hop.relay().stop_at_request(1, [&] { stop.request_stop(); });
  auto stopped = onion_terminal_roundtrip(base::to_bytes("q"), hop.route(), {}, stop.get_token());
  ASSERT_FALSE(stopped);
  EXPECT_EQ(debug(stopped.error()), "Relay(RelayUnavailable)");
}

TEST(PrekeyFetchOverOnion, TheTerminalFetchesForTheMailbox) {
  messenger_app::testing::TempDir dir;
  auto db = messenger_app::testing::scratch_db(dir);
  proto::PrekeyFetchResult bundle;
  bundle.bundle_version = 2;
  bundle.signed_prekey_blob = {1, 2, 3};
  bundle.signed_prekey_sig = {4};
  bundle.one_time_prekey_blob = base::Bytes{5, 6};
  bundle.remaining_one_time = 9;
  // Filled in by the callback before the reply goes out, so it can be read once the fetch returns.
  // It is declared before the hop that refers to it and therefore outlives it.
  std::optional<proto::OnionTerminalRequest> asked;
  TerminalHop hop([&](base::ByteView payload) {
    asked = MUST(wire_json::from_json<proto::OnionTerminalRequest>(payload));
    return wire_json::to_json(bundle);
  });

  auto fetched = fetch_prekey_bundle_over_onion(hop.route(), "mailbox-of-bob", {}, db);
  ASSERT_TRUE(fetched) << debug(fetched.error());
  EXPECT_EQ(*fetched, bundle);
  ASSERT_TRUE(asked);
  auto* request = std::get_if<proto::OnionTerminalRequest::PrekeyBundle>(&asked->value);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->mailbox, "mailbox-of-bob");
  // Asking again with the same database and mailbox must give the same requester id, otherwise
  // this comparison would fail.
  EXPECT_EQ(request->requester_id, MUST(prekey_fetch_request(db, "mailbox-of-bob")).requester_id);

  // This reply is sealed correctly and is valid JSON, but it is no prekey bundle. The fetch
  // reports it as "Crypto", the same as a reply that cannot be opened.
  TerminalHop other_shape([](base::ByteView) { return std::string(R"({"status":"published"})"); });
  auto refused = fetch_prekey_bundle_over_onion(other_shape.route(), "mailbox-of-bob", {}, db);
  ASSERT_FALSE(refused);
  EXPECT_EQ(debug(refused.error()), "Crypto");
}

}  // namespace
}  // namespace messenger_app::messaging
