// Envelope and mailbox records: exact wire text, presences, refusals, size classes.
#include "messenger_relay_protocol/mailbox.h"

#include <gtest/gtest.h>

#include "messenger_relay_protocol/size_bucket.h"

namespace {

using namespace messenger_relay_protocol;
using wire_json::from_json;
using wire_json::JsonErrorKind;
using wire_json::to_json;

constexpr const char* kHeaderText =
    R"({"protocol_version":3,"suite_id":1,"envelope_id":"0123456789abcdef0123456789abcdef",)"
    R"("recipient_mailbox":"mb-1","nonce":[1,2],"size_bucket":1024,"ttl_secs":60})";
constexpr const char* kEnvelopeText =
    R"({"header":{"protocol_version":3,"suite_id":1,"envelope_id":"0123456789abcdef0123456789abcdef",)"
    R"("recipient_mailbox":"mb-1","nonce":[1,2],"size_bucket":1024,"ttl_secs":60},)"
    R"("payload":{"sealed_blob":[0,127,128,255]}})";

Envelope fixture_envelope() {
  return Envelope{{3, 1, "0123456789abcdef0123456789abcdef", "mb-1", {1, 2}, 1024, 60},
                  {{0, 127, 128, 255}}};
}

TEST(RelayProtocolSizeBucket, ClassesWithInclusiveBounds) {
  const std::pair<size_t, uint32_t> cases[] = {
      {0, 1024},
      {1, 1024},
      {1024, 1024},
      {1025, 4096},
      {4096, 4096},
      {4097, 16384},
      {16385, 65536},
      {65537, 262144},
      {262144, 262144},
      {262145, 524288},
      {524288, 524288},
      {524289, 786432},
      {16u << 20, 16u << 20},
      {4294705152u, 4294705152u},  // the largest multiple of 262144 in 32 bits
      {4294705153u, 4294705152u},  // beyond it: saturates rather than wrapping
  };
  for (auto [length, bucket] : cases) EXPECT_EQ(size_bucket(length), bucket) << length;
}

TEST(RelayProtocolEnvelope, ExactCompactTextAndRoundTrip) {
  Envelope e = fixture_envelope();
  EXPECT_EQ(to_json(e.header), kHeaderText);
  EXPECT_EQ(to_json(e), kEnvelopeText);
  auto back = from_json<Envelope>(kEnvelopeText);
  ASSERT_TRUE(back.has_value()) << display(back.error());
  EXPECT_EQ(*back, e);
  // The poll reply: an array of envelopes.
  std::vector<Envelope> answer{e, e};
  std::string text = to_json(answer);
  EXPECT_EQ(text, std::string("[") + kEnvelopeText + "," + kEnvelopeText + "]");
  EXPECT_EQ(from_json<std::vector<Envelope>>(text).value(), answer);
  EXPECT_TRUE(from_json<std::vector<Envelope>>("[]").value().empty());
}

// The header's members; the text of the header without one of them.
const std::pair<const char*, const char*> kHeaderMembers[] = {
    {"protocol_version", "3"}, {"suite_id", "1"},
    {"envelope_id", "\"e\""},  {"recipient_mailbox", "\"mb\""},
    {"nonce", "[1,2]"},        {"size_bucket", "1024"},
    {"ttl_secs", "60"}};

std::string header_without(std::string_view skip) {
  std::string text;
  for (auto [key, value] : kHeaderMembers) {
    if (key == skip) continue;
    text += (text.empty() ? "{\"" : ",\"") + std::string(key) + "\":" + value;
  }
  return text + "}";
}

TEST(RelayProtocolEnvelope, EveryHeaderKeyIsRequired) {
  EXPECT_TRUE(from_json<EnvelopeHeader>(header_without("")).has_value());
  for (auto [key, value] : kHeaderMembers) {
    std::string text = header_without(key);
    auto result = from_json<EnvelopeHeader>(text);
    ASSERT_FALSE(result.has_value()) << text;
    EXPECT_EQ(result.error().kind, JsonErrorKind::MissingField) << text;
    EXPECT_EQ(result.error().detail,
              "missing field `" + std::string(key) + "` in struct EnvelopeHeader");
  }
}

TEST(RelayProtocolEnvelope, ExtraKeysAreReadAndDroppedOnWriting) {
  std::string text = std::string(kHeaderText);
  text.insert(1, R"("future":{"x":[1,2,{"y":null}]},)");
  auto header = from_json<EnvelopeHeader>(text);
  ASSERT_TRUE(header.has_value()) << display(header.error());
  EXPECT_EQ(to_json(*header), kHeaderText);
}

TEST(RelayProtocolEnvelope, RefusesNoncesThatAreNotByteArrays) {
  for (const char* nonce : {R"("AQI=")", "[256]", "[-1]", "[1.5]", "null", "{}"}) {
    std::string text = std::string(kHeaderText);
    text.replace(text.find("[1,2]"), 5, nonce);
    auto result = from_json<EnvelopeHeader>(text);
    ASSERT_FALSE(result.has_value()) << nonce;
    EXPECT_EQ(result.error().path.substr(0, 5), "nonce") << nonce;
  }
}

TEST(RelayProtocolEnvelope, RepeatedMembers) {
  std::string twice = kHeaderText;
  twice.insert(1, R"("suite_id":1,)");
  auto result = from_json<EnvelopeHeader>(twice);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().detail, "duplicate field `suite_id` in struct EnvelopeHeader");
  std::string unknown_twice = kHeaderText;
  unknown_twice.insert(1, R"("x":1,"x":2,)");
  EXPECT_TRUE(from_json<EnvelopeHeader>(unknown_twice).has_value());
}

TEST(RelayProtocolEnqueueRequest, WritesAbsentOptionalsAsNull) {
  EnqueueRequest request{fixture_envelope()};
  EXPECT_EQ(to_json(request), std::string(R"({"envelope":)") + kEnvelopeText +
                                  R"(,"sender_blind_token":[],"invite_token":null,"token":null,)"
                                  R"("legacy_sender_id":null})");
}

TEST(RelayProtocolEnqueueRequest, ReadsFromTheEnvelopeAlone) {
  auto request = from_json<EnqueueRequest>(std::string(R"({"envelope":)") + kEnvelopeText + "}");
  ASSERT_TRUE(request.has_value()) << display(request.error());
  EXPECT_EQ(*request, EnqueueRequest{fixture_envelope()});
  auto empty = from_json<EnqueueRequest>(R"({"sender_blind_token":[]})");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().detail, "missing field `envelope` in struct EnqueueRequest");
}

TEST(RelayProtocolEnqueueRequest, RoundTripsWithEveryField) {
  EnqueueToken token{base::Bytes(32, 7), std::array<uint8_t, 32>{}, {1, 2, 3}};
  EnqueueRequest request{fixture_envelope(), base::Bytes(16, 9), "invite", token, "legacy"};
  auto back = from_json<EnqueueRequest>(to_json(request));
  ASSERT_TRUE(back.has_value()) << display(back.error());
  EXPECT_EQ(*back, request);
}

TEST(RelayProtocolEnqueueToken, RandomizerIsAbsentOrExactly32Bytes) {
  auto with = [](const std::string& randomizer) {
    return from_json<EnqueueToken>(R"({"nonce":[1],"randomizer":)" + randomizer + R"(,"sig":[2]})");
  };
  auto elements = [](int n) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) out += i ? ",5" : "5";
    return out + "]";
  };
  EXPECT_FALSE(with("null").value().randomizer.has_value());
  EXPECT_EQ(with(elements(32)).value().randomizer->at(31), 5);
  for (int n : {31, 33, 0}) {
    auto result = with(elements(n));
    ASSERT_FALSE(result.has_value()) << n;
    EXPECT_EQ(result.error().kind, JsonErrorKind::InvalidLength);
    EXPECT_EQ(result.error().path, "randomizer");
  }
  EXPECT_FALSE(
      from_json<EnqueueToken>(R"({"nonce":[1],"sig":[2]})").value().randomizer.has_value());
}

TEST(RelayProtocolEnqueueResponse, StatusNames) {
  EnqueueResponse response{"e1", EnvelopeStatus::Stored, 4096};
  EXPECT_EQ(to_json(response), R"({"envelope_id":"e1","status":"Stored","size_bucket":4096})");
  for (auto [name, status] : {std::pair{"AcceptedByRelay", EnvelopeStatus::AcceptedByRelay},
                              {"Stored", EnvelopeStatus::Stored},
                              {"AckedByRecipient", EnvelopeStatus::AckedByRecipient},
                              {"Expired", EnvelopeStatus::Expired}}) {
    auto text =
        std::string(R"({"envelope_id":"e1","status":")") + name + R"(","size_bucket":1024})";
    EXPECT_EQ(from_json<EnqueueResponse>(text).value().status, status) << name;
  }
  auto lower =
      from_json<EnqueueResponse>(R"({"envelope_id":"e1","status":"stored","size_bucket":1024})");
  ASSERT_FALSE(lower.has_value());
  EXPECT_EQ(lower.error().kind, JsonErrorKind::UnknownVariant);
  EXPECT_EQ(lower.error().path, "status");
}

TEST(RelayProtocolPollRequest, DefaultsAndTheCursor) {
  auto poll = from_json<CursorPollRequest>(R"({"mailbox":"mb"})");
  ASSERT_TRUE(poll.has_value()) << display(poll.error());
  EXPECT_EQ(poll->max, 100u);
  EXPECT_TRUE(poll->owner_token.empty());
  EXPECT_TRUE(poll->read_token.empty());
  EXPECT_FALSE(poll->poll_cursor.has_value());

  CursorPollRequest cursor_poll{{"mb", {1}, {}, 5}, std::nullopt};
  EXPECT_EQ(to_json(cursor_poll), to_json(static_cast<const PollRequest&>(cursor_poll)));
  EXPECT_EQ(to_json(cursor_poll), R"({"mailbox":"mb","owner_token":[1],"read_token":[],"max":5})");
  cursor_poll.poll_cursor = "e9";
  EXPECT_EQ(to_json(cursor_poll),
            R"({"mailbox":"mb","owner_token":[1],"read_token":[],"max":5,"poll_cursor":"e9"})");
  EXPECT_EQ(from_json<CursorPollRequest>(to_json(cursor_poll)).value(), cursor_poll);
  EXPECT_FALSE(from_json<PollRequest>(R"({"mailbox":"mb","max":null})").has_value());
  EXPECT_FALSE(from_json<PollRequest>(R"({"max":1})").has_value());
}

TEST(RelayProtocolAckRecords, RoundTripAndWidth) {
  AckRequest ack{"mb", {1, 2}, {"e1", "e2"}};
  EXPECT_EQ(to_json(ack), R"({"mailbox":"mb","owner_token":[1,2],"envelope_ids":["e1","e2"]})");
  EXPECT_EQ(from_json<AckRequest>(to_json(ack)).value(), ack);
  EXPECT_FALSE(from_json<AckRequest>(R"({"mailbox":"mb","envelope_ids":[]})").has_value());
  EXPECT_EQ(from_json<AckResponse>(R"({"acked":4294967295})").value().acked, 4294967295u);
  auto wide = from_json<AckResponse>(R"({"acked":4294967296})");
  ASSERT_FALSE(wide.has_value());
  EXPECT_EQ(wide.error().kind, JsonErrorKind::OutOfRange);
}

}  // namespace
