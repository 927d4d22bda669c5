// Mailbox and information requests against a stand-in relay: what goes out, and how each
// answer is read.
#include <gtest/gtest.h>

#include "json/codec.h"
#include "messenger_relay_client/enqueue_transport.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_client/testing/fake_relay.h"

namespace messenger_relay_client {
namespace {

namespace proto = messenger_relay_protocol;
using testing::FakeAnswer;
using testing::FakeRelay;
using testing::SeenRequest;
using Kind = RelayClientError::Kind;

// Two tests' edits rely on this layout: the first "3" in the text is the version, and
// padding_supported is the last member, with a comma before it.
constexpr const char* kInfo = R"({"protocol_version":3,"mode":"Public","max_envelope_bytes":65536,)"
                              R"("message_ttl_secs":604800,"padding_supported":true})";
// A full answer for the plain enqueue form. It has no receipt, so the receipt form must refuse the
// very same text as malformed.
constexpr const char* kEnqueued = R"({"envelope_id":"e1","status":"Stored","size_bucket":1024})";

// Only the id varies, so two envelopes made with the same id compare equal and give the same JSON.
// The poll test relies on this when it compares a decoded answer with the envelopes it was written
// from.
proto::Envelope envelope(std::string id) {
  proto::Envelope e;
  e.header = {3, 0, std::move(id), "mbx", {1, 2, 3}, 1024, 3600};
  e.payload.sealed_blob = {9, 8, 7};
  return e;
}

// Builds the same request on each call. The tests send one copy and compare the body the relay saw
// with the JSON of a second copy, so nothing random or time-based may go in here.
proto::EnqueueRequest enqueue_request() {
  proto::EnqueueRequest request;
  request.envelope = envelope("e1");
  request.sender_blind_token = base::Bytes(16, 0xAB);
  return request;
}

proto::PollRequest poll_request() { return {"mbx", {1, 2}, {}, 50}; }

// A receipt-carrying answer for "e1", its signature not even valid.
relay_receipts::EnqueueResponseV2 stored_answer() {
  relay_receipts::EnqueueResponseV2 stored;
  stored.envelope_id = "e1";
  stored.status = proto::EnvelopeStatus::Stored;
  // The receipt names the same envelope and mailbox as enqueue_request(), "e1" and "mbx". Its last
  // field is 64 filler bytes, not a real signature.
  stored.receipt = {base::Bytes(32, 1), "e1", "mbx", base::Bytes(32, 2), 10, 20,
                    base::Bytes(64, 3)};
  return stored;
}

// Only the JSON content type: no sender token, long wait or authorization of the client's own.
void expect_plain_json_post(const SeenRequest& seen, std::string_view path) {
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.path, path);
  EXPECT_EQ(seen.header("content-type"), "application/json");
  // None of these may be added by the client itself. The name is streamed so a failure tells which
  // header turned up.
  for (const char* name : {"x-wait-ms", "x-sender-token", "authorization"})
    EXPECT_FALSE(seen.header(name)) << name;
}

TEST(RelayMailboxRequests, EnqueueGoesToTheBaseWithoutItsTrailingSlashes) {
  // Any of these three statuses counts as success. Each gets a relay of its own, so only_request()
  // sees the request of this round alone.
  for (int status : {200, 201, 202}) {
    FakeRelay relay(FakeAnswer{status, kEnqueued});
    // The base is given with two slashes at its end. If they were kept, the path seen below would
    // start with "///v1" instead of "/v1".
    auto client = MUST(RelayClient::with_transport(relay.base() + "//", {}));
    auto answer = client.enqueue_envelope(enqueue_request());
    ASSERT_TRUE(answer.has_value()) << status << " " << display(answer.error());
    EXPECT_EQ(answer->envelope_id, "e1");
    EXPECT_EQ(answer->status, proto::EnvelopeStatus::Stored);
    auto seen = relay.only_request();
    expect_plain_json_post(seen, "/v1/mailbox/enqueue");
    EXPECT_EQ(seen.body, wire_json::to_json(enqueue_request()));
  }
}

TEST(RelayMailboxRequests, EnqueueV2SendsTheSameBodyAndHandsOverTheReceipt) {
  const relay_receipts::EnqueueResponseV2 stored = stored_answer();
  std::string without_receipt = wire_json::to_json(stored);
  // Cuts from the comma before "receipt" to the end of the text, which also takes the outer
  // closing brace, so one is put back below. This works because receipt is the last member. If the
  // codec wrote none, find() would give npos and erase() would throw, so the case cannot turn into
  // a second good answer unnoticed.
  without_receipt.erase(without_receipt.find(",\"receipt\""));
  without_receipt += "}";
  // An empty error means the answer must be accepted. Both answers without a receipt are sound
  // JSON with a success status, so it is the missing receipt alone that makes them malformed.
  struct Case {
    int status;
    std::string body;
    std::optional<RelayClientError> error;
  } cases[] = {
      {202, wire_json::to_json(stored), std::nullopt},
      {202, without_receipt, Kind::Malformed},
      {202, kEnqueued, Kind::Malformed},
      {500, "", RelayClientError::server(500)},
  };
  // This relay stays alive through the loop because its one recorded request is the yardstick: the
  // receipt form must send byte for byte the body that the plain form sent here.
  FakeRelay first(FakeAnswer{202, kEnqueued});
  ASSERT_TRUE(first.client().enqueue_envelope(enqueue_request()).has_value());
  for (const auto& c : cases) {
    FakeRelay relay(FakeAnswer{c.status, c.body});
    auto answer = relay.client().enqueue_envelope_v2(enqueue_request());
    if (!c.error) {
      ASSERT_TRUE(answer.has_value()) << display(answer.error());
      // Handed over as it came: the signature here is not even valid.
      EXPECT_EQ(*answer, stored);
    } else {
      ASSERT_FALSE(answer.has_value()) << c.body;
      EXPECT_EQ(answer.error(), *c.error) << c.body;
    }
    // The request is checked for failing cases too, since what goes out must not depend on how the
    // answer turns out.
    auto seen = relay.only_request();
    expect_plain_json_post(seen, "/v1/mailbox/enqueue_v2");
    EXPECT_EQ(seen.body, first.only_request().body);
  }
}

// Enqueues sent together go out as each alone would and are read as each alone is: a receipt,
// a relay's refusal, an answer that is no receipt and one past the client's cap, each in its
// request's place.
TEST(RelayMailboxRequests, EnqueuesSentTogetherAreEachReadAsOneAlone) {
  const relay_receipts::EnqueueResponseV2 stored = stored_answer();
  const std::string receipt = wire_json::to_json(stored);
  // The answer is chosen by the id found in the body, not by a counter, so each request gets its
  // own answer whatever order they arrive in. The lambda refers to receipt, which is declared
  // before the relay and so outlives it.
  FakeRelay relay([&](const SeenRequest& seen) {
    if (seen.body.find("\"e2\"") != std::string::npos) return FakeAnswer{500, ""};
    if (seen.body.find("\"e3\"") != std::string::npos) return FakeAnswer{202, kEnqueued};
    if (seen.body.find("\"e4\"") != std::string::npos)
      return FakeAnswer{202, receipt + std::string(600, ' ')};
    return FakeAnswer{202, receipt};
  });
  // Four equal requests that then differ only in their id, "e1" to "e4". The id is what the
  // relay's choice of answer and the later body comparison go by.
  std::vector<proto::EnqueueRequest> requests(4, enqueue_request());
  for (size_t i = 0; i < requests.size(); ++i)
    requests[i].envelope.header.envelope_id = "e" + std::to_string(i + 1);
  // The cap lies between the two receipt answers. The plain one is 100 bytes under it, and the one
  // padded with 600 spaces is 500 bytes over. Spaces after a JSON value are legal, so only the
  // length can make the padded answer fail.
  const auto client = relay.client(receipt.size() + 100);
  const auto answers = client.enqueue_envelopes_v2(requests, 1);
  // One answer for each request, at the same index. The failures of e2, e3 and e4 must neither
  // shorten the list nor spoil the good answer for e1.
  ASSERT_EQ(answers.size(), 4u);
  ASSERT_TRUE(answers[0].has_value()) << display(answers[0].error());
  EXPECT_EQ(*answers[0], stored);
  EXPECT_EQ(answers[1].error(), RelayClientError::server(500));
  EXPECT_EQ(answers[2].error(), RelayClientError(Kind::Malformed));
  EXPECT_EQ(answers[3].error(), RelayClientError(Kind::Malformed)) << "past the cap";
  const auto seen = relay.requests();
  ASSERT_EQ(seen.size(), 4u);
  // The relay must have recorded the requests in the order they were given, each with its own body
  // and none of the long wait or token headers.
  for (size_t i = 0; i < seen.size(); ++i) {
    expect_plain_json_post(seen[i], "/v1/mailbox/enqueue_v2");
    EXPECT_EQ(seen[i].body, wire_json::to_json(requests[i]));
  }

  // Takes the requests at index 1 and 2, which are e2 and e3. The relay answers as before, but the
  // plain form can read the answer without a receipt, so e3 now succeeds where the receipt form
  // called it malformed.
  const auto plain = client.enqueue_envelopes(std::span(requests).subspan(1, 2), 1);
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[0].error(), RelayClientError::server(500));
  ASSERT_TRUE(plain[1].has_value()) << display(plain[1].error());
  EXPECT_EQ(plain[1]->status, proto::EnvelopeStatus::Stored);
  // The relay has kept the earlier four requests as well, so the last entry belongs to this second
  // batch.
  expect_plain_json_post(relay.requests().back(), "/v1/mailbox/enqueue");
}

// A sender's stand-in transport models the concept as RelayClient does; a type without the
// receipt form, without a stop token or without its base does not.
struct EnqueueOnly {
  // These types are declared without bodies. They are used only inside static_assert, where the
  // concept looks at signatures and nothing is called.
  std::string_view base() const;
  base::Result<proto::EnqueueResponse, RelayClientError> enqueue_envelope(
      const proto::EnqueueRequest&, std::stop_token) const;
};
// Inherits base() and the plain form and adds the receipt form, which is just enough to satisfy
// the concept. The three refused types each lack one thing that this one has.
struct BothForms : EnqueueOnly {
  base::Result<relay_receipts::EnqueueResponseV2, RelayClientError> enqueue_envelope_v2(
      const proto::EnqueueRequest&, std::stop_token) const;
};
// Has the base and both forms, but neither form takes a stop token, so that is its one difference
// from BothForms.
struct Unstoppable {
  std::string_view base() const;
  base::Result<proto::EnqueueResponse, RelayClientError> enqueue_envelope(
      const proto::EnqueueRequest&) const;
  base::Result<relay_receipts::EnqueueResponseV2, RelayClientError> enqueue_envelope_v2(
      const proto::EnqueueRequest&) const;
};
struct Baseless {
  base::Result<proto::EnqueueResponse, RelayClientError> enqueue_envelope(
      const proto::EnqueueRequest&, std::stop_token) const;
  base::Result<relay_receipts::EnqueueResponseV2, RelayClientError> enqueue_envelope_v2(
      const proto::EnqueueRequest&, std::stop_token) const;
};
// Checked while compiling, so a change to RelayClient's signatures that breaks the concept stops
// the build before any test runs.
static_assert(EnqueueTransport<RelayClient>);
static_assert(EnqueueTransport<BothForms>);
static_assert(!EnqueueTransport<EnqueueOnly>);
static_assert(!EnqueueTransport<Unstoppable>);
static_assert(!EnqueueTransport<Baseless>);

TEST(RelayMailboxRequests, RelayInfoDemandsProtocolThree) {
  std::string info = kInfo;
  // Replaces the first "3" in the text, which is the version: "2" turns {"protocol_version":3 into
  // {"protocol_version":2. The 3 in 65536 comes later and stays as it is.
  auto with_version = [&](const char* version) {
    std::string text = info;
    text.replace(text.find("3"), 1, version);
    return text;
  };
  std::string without_padding = info;
  // The erased text, from its comma to the end of true, is 25 characters long. The closing brace
  // stays, so the result is still sound JSON that merely lacks one member.
  without_padding.erase(without_padding.find(",\"padding_supported\":true"), 25);
  struct Case {
    std::string body;
    // Versions on both sides of 3 are refused, so the match is exact and not a minimum. A wrong
    // version has an error of its own, while a missing member or an array in place of the object
    // is malformed.
    std::optional<RelayClientError> error;
  } cases[] = {
      {info, std::nullopt},
      {with_version("2"), Kind::ProtocolMismatch},
      {with_version("4"), Kind::ProtocolMismatch},
      {without_padding, Kind::Malformed},
      {"[]", Kind::Malformed},
  };
  for (const auto& c : cases) {
    FakeRelay relay(FakeAnswer{200, c.body});
    auto answer = relay.client().relay_info();
    if (!c.error) {
      ASSERT_TRUE(answer.has_value()) << c.body;
      EXPECT_EQ(answer->max_envelope_bytes, 65536u);
    } else {
      ASSERT_FALSE(answer.has_value()) << c.body;
      EXPECT_EQ(answer.error(), *c.error) << c.body;
    }
    auto seen = relay.only_request();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.path, "/v1/relay/info");
  }
}

TEST(RelayMailboxRequests, PollBodiesWithAndWithoutCursor) {
  FakeRelay relay(FakeAnswer{200, "[]"});
  auto client = relay.client();
  ASSERT_TRUE(client.poll_mailbox(poll_request()).has_value());
  // An absent cursor must give the same body as the call without one, not a member set to null.
  ASSERT_TRUE(client.poll_mailbox_after(poll_request(), std::nullopt).has_value());
  ASSERT_TRUE(client.poll_mailbox_after(poll_request(), "abc").has_value());
  auto seen = relay.requests();
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& s : seen) expect_plain_json_post(s, "/v1/mailbox/poll");
  EXPECT_EQ(seen[0].body, wire_json::to_json(poll_request()));
  EXPECT_EQ(seen[1].body, seen[0].body);
  // The cursor is added as the last member, just before the closing brace.
  EXPECT_TRUE(seen[2].body.ends_with(R"(,"poll_cursor":"abc"})")) << seen[2].body;
  // Compares everything up to the plain body's closing brace. A plain body {...} must reappear as
  // {... followed by ,"poll_cursor":"abc"}, so a cursor changes no other member.
  EXPECT_EQ(seen[2].body.substr(0, seen[0].body.size() - 1),
            seen[0].body.substr(0, seen[0].body.size() - 1));
}

TEST(RelayMailboxRequests, PollAnswerMustBeABareArray) {
  std::vector<proto::Envelope> two = {envelope("a"), envelope("b")};
  // No count means the answer must be refused. A count of 0 is still a count: an empty mailbox is
  // a success and must not be confused with an answer that cannot be read.
  struct Case {
    std::string body;
    std::optional<size_t> count;
  } cases[] = {
      {"[]", 0},
      {wire_json::to_json(two), 2},
      {"{}", std::nullopt},
      {"null", std::nullopt},
      {"", std::nullopt},
      {"[] []", std::nullopt},
      {R"([{"header":1}])", std::nullopt},
  };
  for (const auto& c : cases) {
    FakeRelay relay(FakeAnswer{200, c.body});
    auto answer = relay.client().poll_mailbox(poll_request());
    if (c.count) {
      ASSERT_TRUE(answer.has_value()) << c.body;
      ASSERT_EQ(answer->size(), *c.count);
      // The count 0 case has nothing to compare, as two holds the envelopes of the other accepted
      // case.
      if (*c.count) {
        EXPECT_EQ(*answer, two);
      }
    } else {
      ASSERT_FALSE(answer.has_value()) << c.body;
      EXPECT_EQ(answer.error(), RelayClientError(Kind::Malformed)) << c.body;
    }
  }
}

TEST(RelayMailboxRequests, TokenSettingsTakeAnyJsonValue) {
  proto::RequireTokenRequest require{"mbx", {1}, true};
  proto::SetReadTokenRequestV2 read_token{"mbx", {1}, {2}, 3};
  // The answer has to be exactly one JSON value, but its content does not matter: true passes as
  // well as an object. Empty text, an unclosed brace and two values in a row fail.
  struct Case {
    const char* body;
    bool valid;
  } cases[] = {
      {R"({"require_token":true})", true},
      {"{}", true},
      {"true", true},
      {"", false},
      {"{", false},
      {"1 2", false},
  };
  for (auto [body, valid] : cases) {
    FakeRelay relay(FakeAnswer{200, body});
    auto client = relay.client();
    // Both calls get the same answer from one relay, so the recorded requests can be told apart by
    // their order: require_token first, then read_token.
    auto first = client.set_require_token(require);
    auto second = client.set_read_token_v2(read_token);
    EXPECT_EQ(first.has_value(), valid) << body;
    EXPECT_EQ(second.has_value(), valid) << body;
    if (!valid) {
      EXPECT_EQ(first.error(), RelayClientError(Kind::Malformed)) << body;
    }
    auto seen = relay.requests();
    ASSERT_EQ(seen.size(), 2u);
    expect_plain_json_post(seen[0], "/v1/mailbox/require_token");
    EXPECT_EQ(seen[0].body, wire_json::to_json(require));
    expect_plain_json_post(seen[1], "/v1/mailbox/read_token");
    EXPECT_EQ(seen[1].body, wire_json::to_json(read_token));
  }
}

TEST(RelayMailboxRequests, AckAndItsErrorStatuses) {
  proto::AckRequest ack{"mbx", {1, 2}, {"a", "b"}};
  // 403 and 503 have errors of their own. A redirect and an unlisted client error such as 415 both
  // count as an unavailable relay.
  struct Case {
    int status;
    std::optional<RelayClientError> error;
  } cases[] = {
      {200, std::nullopt},
      {403, Kind::Unauthorized},
      {503, RelayClientError::server(503)},
      {302, Kind::RelayUnavailable},
      {415, Kind::RelayUnavailable},
  };
  for (const auto& c : cases) {
    // Each status comes with a readable body, so a client that parsed before looking at the status
    // would take a refusal for success. The Location header matters for 302: if the client
    // followed it, a second request would reach this relay.
    FakeRelay relay(FakeAnswer{c.status, R"({"acked":2})", "Location: /elsewhere\r\n"});
    auto answer = relay.client().ack_envelope(ack);
    if (!c.error) {
      ASSERT_TRUE(answer.has_value()) << c.status;
      EXPECT_EQ(answer->acked, 2u);
    } else {
      ASSERT_FALSE(answer.has_value()) << c.status;
      EXPECT_EQ(answer.error(), *c.error) << c.status;
    }
    auto seen = relay.only_request();
    expect_plain_json_post(seen, "/v1/mailbox/ack");
    EXPECT_EQ(seen.body, wire_json::to_json(ack));
  }
}

TEST(RelayMailboxRequests, RelayThatIsDownIsUnavailable) {
  std::string base;
  {
    // The inner scope ends the relay before the client is used. Its address was real a moment ago,
    // but nothing answers there now. The string is declared outside so that it survives the relay.
    FakeRelay gone(FakeAnswer{});
    base = gone.base();
  }
  auto client = MUST(RelayClient::with_transport(base, {}));
  // Making the client succeeded although the relay was gone, so the failure shows up with each
  // request. GET and POST calls report it alike.
  EXPECT_EQ(client.relay_info().error(), RelayClientError(Kind::RelayUnavailable));
  EXPECT_EQ(client.enqueue_envelope(enqueue_request()).error(),
            RelayClientError(Kind::RelayUnavailable));
  EXPECT_EQ(client.poll_mailbox(poll_request()).error(), RelayClientError(Kind::RelayUnavailable));
}

}  // namespace
}  // namespace messenger_relay_client
