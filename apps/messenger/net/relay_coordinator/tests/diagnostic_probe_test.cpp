// The diagnostic probe: how it is sealed, which relay of a swarm takes it, and what a poll of
// the swarm lists; against stand-in relays.
#include "messenger_app/relay_coordinator/diagnostic_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "base/encoding.h"
#include "http/testing/certificates.h"
#include "http/testing/loopback_server.h"
#include "json/codec.h"
#include "messenger_relay_client/testing/fake_relay.h"

namespace messenger_app::relay_coordinator {
namespace {

namespace proto = messenger_relay_protocol;
namespace ht = http::testing;
using messenger_relay_client::RelayClient;
using messenger_relay_client::RelayConnectRefused;
using messenger_relay_client::testing::FakeAnswer;
using messenger_relay_client::testing::FakeRelay;

// The body that send_probe must be able to decode before it counts a relay as having taken the
// probe.
constexpr const char* kEnqueued = R"({"envelope_id":"x","status":"Stored","size_bucket":1024})";

// Clients as the profile would build them: direct, and pinned where a pin is given.
struct Pins {
  std::map<std::string, messenger_relay_client::RelayTlsPin> by_base;
};
// The lambda holds its own copy of the pins, so the swarm stays usable after the argument is gone.
// Lookup is by the exact base text; a base without a pin gets a plain client.
ProbeSwarm swarm_of(std::vector<std::string> bases, Pins pins = {}) {
  return {std::move(bases),
          [pins](std::string_view base) -> base::Result<RelayClient, RelayConnectRefused> {
            auto pin = pins.by_base.find(std::string(base));
            if (pin != pins.by_base.end())
              return RelayClient::with_transport_pinned(base, {}, pin->second);
            auto client = RelayClient::with_transport(base, {});
            // The plain constructor reports another error type, so it is wrapped to give both
            // branches the same result type.
            if (!client.has_value()) return base::fail(RelayConnectRefused{client.error()});
            return std::move(client).value();
          }};
}

// Fixes the two parts the polling test relies on, the id that tells envelopes apart and the blob
// that is fingerprinted. The rest comes from test_envelope.
proto::Envelope stored_envelope(std::string id, base::Bytes blob) {
  proto::Envelope e = test_envelope("mbx", "");
  e.header.envelope_id = std::move(id);
  e.payload.sealed_blob = std::move(blob);
  return e;
}

// The fingerprint is the first four bytes of the hash, written as eight hex digits.
TEST(LanProbe, FingerprintIsTheBlake3Prefix) {
  // b3sum of the empty input and of "abc".
  EXPECT_EQ(fp({}), "af1349b9");
  EXPECT_EQ(fp(base::as_bytes("abc")), "6437b3ac");
}

// Sealing adds 40 bytes, and the bucket follows the sealed size, not the text. A text of 984 bytes
// seals to 1024 and just fits the 1024 bucket; 985 seals to 1025 and moves to 4096.
TEST(LanProbe, TestEnvelopeIsSealedAndSizedByItsBlob) {
  struct Case {
    size_t text;
    size_t sealed;
    uint32_t bucket;
  } cases[] = {{0, 40, 1024}, {1000, 1040, 4096}, {984, 1024, 1024}, {985, 1025, 4096}};
  for (const auto& c : cases) {
    std::string text(c.text, 'p');
    auto e = test_envelope("mbx-1", text);
    EXPECT_EQ(e.payload.sealed_blob.size(), c.sealed) << c.text;
    EXPECT_EQ(e.header.size_bucket, c.bucket) << c.text;
    EXPECT_EQ(e.header.protocol_version, 3);
    EXPECT_EQ(e.header.suite_id, 0);
    EXPECT_EQ(e.header.recipient_mailbox, "mbx-1");
    EXPECT_EQ(e.header.ttl_secs, 3600u);
    EXPECT_EQ(e.header.nonce.size(), 12u);
    EXPECT_EQ(e.header.envelope_id.size(), 32u);
    // Decoding and encoding again must give the same text, so the id is 16 bytes in the spelling
    // that to_hex writes.
    EXPECT_EQ(base::to_hex(MUST(base::from_hex(e.header.envelope_id))), e.header.envelope_id);
    // The text is not readable in the blob.
    if (!text.empty()) {
      // An empty text would be found at position 0 of any blob, so only cases with text are
      // searched.
      EXPECT_EQ(base::as_text(e.payload.sealed_blob).find(text), std::string::npos);
    }
  }
  // Equal input must still give a different id, nonce and blob on each call.
  auto a = test_envelope("m", "same"), b = test_envelope("m", "same");
  EXPECT_NE(a.header.envelope_id, b.header.envelope_id);
  EXPECT_NE(a.header.nonce, b.header.nonce);
  EXPECT_NE(a.payload.sealed_blob, b.payload.sealed_blob);
}

// The filler byte is repeated to 16 bytes as the blind token, and the other sender fields stay
// unset.
TEST(LanProbe, TheRequestCarriesOnlyTheFillerAsItsSender) {
  auto request = probe_request("mbx", "hello", 0x5A);
  EXPECT_EQ(request.sender_blind_token, base::Bytes(16, 0x5A));
  EXPECT_FALSE(request.invite_token || request.token || request.legacy_sender_id);
  EXPECT_EQ(request.envelope.header.recipient_mailbox, "mbx");
}

TEST(LanProbe, SendSkipsARefusedPinAndAFullRelay) {
  auto certificate = ht::TestCertificate::make({.ip_address = "127.0.0.1"});
  // This server would answer with a valid acceptance, so only the failed pin can make the probe
  // pass it over.
  ht::LoopbackServer pinned(ht::respond_with(ht::http_response(202, kEnqueued)), {certificate});
  FakeRelay full(FakeAnswer{507, ""});
  FakeRelay taker(FakeAnswer{202, kEnqueued});
  messenger_relay_client::Sha256 wrong{};
  // Every byte is 0x55, a value the hash of the generated certificate will not match.
  wrong.fill(0x55);
  Pins pins{{{pinned.base(), {wrong, std::nullopt}}}};
  auto sent =
      send_probe(swarm_of({pinned.base(), full.base(), taker.base()}, pins), "mbx", "hello");

  // The envelope is read back from what the last relay received, so the returned fingerprint is
  // checked against the bytes that were sent.
  auto request = wire_json::from_json<proto::EnqueueRequest>(taker.only_request().body);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(sent, (ProbeSent{fp(request->envelope.payload.sealed_blob), taker.base()}));
  // One accepted connection with no finished handshake shows that the relay was tried and dropped
  // before any request.
  EXPECT_EQ(pinned.accepted(), 1);
  EXPECT_EQ(pinned.handshakes(), 0);  // the pin check refused the handshake
  // The relay that answered 507 and the one that took the probe got the same body, so the envelope
  // is not sealed anew for each attempt.
  EXPECT_EQ(full.only_request().body, taker.only_request().body);
  EXPECT_EQ(taker.only_request().path, "/v1/mailbox/enqueue");
  EXPECT_EQ(request->sender_blind_token, base::Bytes(16, 0xAB));
  EXPECT_FALSE(request->invite_token || request->token || request->legacy_sender_id);
  EXPECT_EQ(request->envelope.header.recipient_mailbox, "mbx");
}

TEST(LanProbe, SendNeedsADecodedAcceptance) {
  // A success status is not enough: this body does not decode as an acceptance, so the search
  // moves on after asking the relay once.
  FakeRelay odd(FakeAnswer{200, R"({"ok":true})"});
  FakeRelay taker(FakeAnswer{201, kEnqueued});
  auto sent = send_probe(swarm_of({"http://relay.example", odd.base(), taker.base()}), "m", "t");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->fingerprint.size(), 8u);
  EXPECT_EQ(sent->via, taker.base());
  EXPECT_EQ(odd.requests().size(), 1u);
}

// An empty swarm and a swarm in which nobody accepts give the same result, nullopt.
TEST(LanProbe, SendWithNoTakerSendsNothing) {
  EXPECT_EQ(send_probe(swarm_of({}), "m", "t"), std::nullopt);
  FakeRelay refusing(FakeAnswer{403, ""});
  EXPECT_EQ(send_probe(swarm_of({refusing.base(), "http://relay.example"}), "m", "t"),
            std::nullopt);
}

// Five envelopes yield three fingerprints: the blobs x and y each occur twice and z once, and a
// repeated fingerprint is listed once.
TEST(LanProbe, RecvCountsEachEnvelopeOnceAndSortsTheFingerprints) {
  base::Bytes x = {1}, y = {2}, z = {3};
  std::vector<proto::Envelope> first = {stored_envelope("id-z", z), stored_envelope("id-x", x)};
  std::vector<proto::Envelope> second = {
      stored_envelope("id-x", y),  // already seen under its id: not counted again
      stored_envelope("id-y", y),
      stored_envelope("id-x2", x),  // another id with the same blob: the same fingerprint
  };
  FakeRelay a(FakeAnswer{200, wire_json::to_json(first)});
  // Stands between the two answering relays in the swarm, so its 500 must not end the poll early.
  FakeRelay broken(FakeAnswer{500, ""});
  FakeRelay b(FakeAnswer{200, wire_json::to_json(second)});
  std::vector<std::string> fps = {fp(x), fp(y), fp(z)};
  // Hash order need not follow the order of x, y and z, so the expected list is sorted as well.
  std::sort(fps.begin(), fps.end());
  EXPECT_EQ(probe_fingerprints(swarm_of({b.base(), broken.base(), a.base()}), "mbx",
                               base::to_bytes("owner")),
            fps);

  proto::PollRequest expected{"mbx", base::to_bytes("owner"), {}, 50};
  // The encoded text is compared, so a difference in any field of the poll request fails the test.
  EXPECT_EQ(a.only_request().body, wire_json::to_json(expected));
  EXPECT_EQ(a.only_request().path, "/v1/mailbox/poll");
}

TEST(LanProbe, RecvWithNoUsableRelayListsNothing) {
  EXPECT_TRUE(probe_fingerprints(swarm_of({}), "m", base::to_bytes("o")).empty());
  // An object is not a list of envelopes; an undecodable answer contributes nothing, like a relay
  // that cannot be used.
  FakeRelay odd(FakeAnswer{200, "{}"});
  EXPECT_TRUE(
      probe_fingerprints(swarm_of({odd.base(), "http://relay.example"}), "m", base::to_bytes("o"))
          .empty());
}

}  // namespace
}  // namespace messenger_app::relay_coordinator
