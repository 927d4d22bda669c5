/*
 * Checks how the gateway's roster anchor answer is read, which happens in two steps. The JSON
 * reader turns the text into a raw response and refuses missing, repeated or wrongly typed fields;
 * anchor_from_raw then checks the shape of the few values it cares about and keeps the texts as
 * served. Most bodies are put together from kHead and anchor_object, with one field changed at a
 * time. The last test goes the whole way, from a generated chain through the served text and back
 * to the attestation in its coinbase.
 */
#include "messenger_gateway_client/roster_anchor.h"

#include <gtest/gtest.h>

#include <string>

#include "json/codec.h"
#include "messenger_gateway_client/testing/roster_answers.h"
#include "messenger_gateway_client/wire_hex.h"
#include "messenger_registration/roster.h"

namespace {

using messenger_gateway_client::anchor_from_raw;
using messenger_gateway_client::GatewayError;
using messenger_gateway_client::RawRosterAnchor;
using messenger_gateway_client::RawRosterAnchorResponse;
namespace testing_gw = messenger_gateway_client::testing;

// Left without its closing brace on purpose: each test appends its own fields and then the brace.
const std::string kHead =
    R"({"active":true,"activation_height":100,"roster_epoch_length":1440,"finality_depth":60,)"
    R"("tip_height":2000,"indexed_height":1999)";
const std::string kTxid(64, 'a');

// Builds an anchor with one field replaced or left out. The replacement is pasted in as raw JSON,
// so a text must bring its own quotes. With no arguments the key matches no field and the anchor
// is complete; a key without a value drops that field.
std::string anchor_object(std::string_view replace_key = "", std::string_view with = "") {
  const std::pair<std::string_view, std::string> fields[] = {
      {"height", "1500"},
      {"block_hash", "\"bb\""},
      {"coinbase_txid", "\"" + kTxid + "\""},
      {"roster_epoch", "7"},
      {"snapshot_height", "1499"},
      {"member_count", "3"},
      {"merkle_root", "\"cc\""},
      {"merkle_root_internal", "\"dd\""},
      {"payload_hex", "\"5452535401\""},
      {"confirmations", "501"},
      {"final", "true"},
  };
  std::string out = "{";
  for (const auto& [key, value] : fields) {
    if (key == replace_key && with.empty()) continue;  // left out
    // Looks at what has been written and not at the field's position, so no stray comma appears
    // when the first field is the one left out.
    if (out.size() > 1) out += ",";
    out += "\"" + std::string(key) + "\":" + (key == replace_key ? std::string(with) : value);
  }
  return out + "}";
}

// An anchor that is absent and one that is null read the same, and an unknown field is passed over
// whatever it holds.
TEST(RosterAnchorAnswer, ReadsWithAndWithoutAnAnchor) {
  for (const std::string tail :
       {"}", R"(,"anchor":null,"parse_error":null})", R"(,"unknown":[1,{"x":2}]})"}) {
    const auto answer = wire_json::from_json<RawRosterAnchorResponse>(kHead + tail);
    ASSERT_TRUE(answer.has_value()) << tail << ": " << wire_json::display(answer.error());
    EXPECT_EQ(answer->anchor, std::nullopt);
    EXPECT_EQ(answer->parse_error, std::nullopt);
    EXPECT_EQ(answer->tip_height, 2000);
    EXPECT_EQ(answer->indexed_height, 1999);
  }
  // The reader accepts a parse error and an anchor side by side, so a caller can't take the
  // presence of one as the absence of the other.
  const auto answer = wire_json::from_json<RawRosterAnchorResponse>(
      kHead + R"(,"parse_error":"no TRST output","anchor":)" + anchor_object() + "}");
  ASSERT_TRUE(answer.has_value()) << wire_json::display(answer.error());
  EXPECT_EQ(answer->parse_error, "no TRST output");
  ASSERT_TRUE(answer->anchor.has_value());
  const auto anchor = anchor_from_raw(*answer->anchor);
  ASSERT_TRUE(anchor.has_value());
  EXPECT_EQ(anchor->height, 1500);
  EXPECT_EQ(anchor->coinbase_txid, kTxid);
  EXPECT_EQ(anchor->roster_epoch, 7u);
  EXPECT_EQ(anchor->member_count, 3u);
  EXPECT_EQ(anchor->payload_hex, "5452535401");
  EXPECT_EQ(anchor->confirmations, 501);
  EXPECT_TRUE(anchor->final);
}

// These bodies fail in the JSON reader, before any shape check. Where the expected detail is
// empty, any message will do, since every text starts with the empty one.
TEST(RosterAnchorAnswer, ReaderRefusals) {
  const struct {
    std::string_view name;
    std::string body;
    std::string_view detail;  // the start of the reader's message
  } cases[] = {
      {"tip and indexed height missing",
       R"({"active":true,"activation_height":100,"roster_epoch_length":1440,"finality_depth":60})",
       "missing field `tip_height`"},
      {"field twice", kHead + R"(,"tip_height":3})", "duplicate field `tip_height`"},
      {"epoch above 32 bits",
       kHead + R"(,"anchor":)" + anchor_object("roster_epoch", "4294967296") + "}", ""},
      {"anchor without final", kHead + R"(,"anchor":)" + anchor_object("final") + "}",
       "missing field `final`"},
      {"height as text", kHead + R"(,"anchor":)" + anchor_object("height", "\"1\"") + "}", ""},
      {"not an object", "[]", ""},
  };
  for (const auto& c : cases) {
    const auto answer = wire_json::from_json<RawRosterAnchorResponse>(c.body);
    ASSERT_FALSE(answer.has_value()) << c.name;
    EXPECT_TRUE(answer.error().detail.starts_with(c.detail))
        << c.name << ": " << answer.error().detail;
  }
  // 4294967295 is the largest value of 32 bits and is read, while one more is refused in the cases
  // above, so the limit is tested from both sides.
  EXPECT_TRUE(wire_json::from_json<RawRosterAnchorResponse>(
      kHead + R"(,"anchor":)" + anchor_object("roster_epoch", "4294967295") + "}"));
}

// Only the coinbase txid, which must be 64 hex digits in either case, and the two heights, which
// must not be negative, are refused here. Negative confirmations and a block hash that is no hex
// pass, so code using those fields has to do its own checks.
TEST(RosterAnchorAnswer, ShapeChecksOfTheAnchor) {
  const struct {
    std::string_view name;
    std::string key, value;
    bool accepted;
  } cases[] = {
      {"as served", "", "", true},
      {"upper-case txid", "coinbase_txid", "\"" + std::string(64, 'A') + "\"", true},
      {"63 digits", "coinbase_txid", "\"" + std::string(63, 'a') + "\"", false},
      {"65 digits", "coinbase_txid", "\"" + std::string(65, 'a') + "\"", false},
      {"not hex", "coinbase_txid", "\"" + std::string(63, 'a') + "g\"", false},
      {"height -1", "height", "-1", false},
      {"snapshot -1", "snapshot_height", "-1", false},
      {"confirmations -1", "confirmations", "-1", true},
      {"block hash not hex", "block_hash", "\"not hex\"", true},
  };
  for (const auto& c : cases) {
    // Every case gets through the reader, which shows that the refusals below come from
    // anchor_from_raw.
    auto raw = wire_json::from_json<RawRosterAnchor>(anchor_object(c.key, c.value));
    ASSERT_TRUE(raw.has_value()) << c.name;
    // Copied first because the next line gives the raw anchor away, and its texts can't be relied
    // on afterwards.
    const auto kept = *raw;
    const auto anchor = anchor_from_raw(std::move(*raw));
    if (!c.accepted) {
      ASSERT_FALSE(anchor.has_value()) << c.name;
      EXPECT_EQ(anchor.error(), GatewayError(GatewayError::Kind::Malformed)) << c.name;
      continue;
    }
    ASSERT_TRUE(anchor.has_value()) << c.name;
    // Every text as served, letter case included.
    EXPECT_EQ(anchor->coinbase_txid, kept.coinbase_txid) << c.name;
    EXPECT_EQ(anchor->block_hash, kept.block_hash) << c.name;
    EXPECT_EQ(anchor->merkle_root_internal, kept.merkle_root_internal) << c.name;
    EXPECT_EQ(anchor->confirmations, kept.confirmations) << c.name;
  }
}

// Uses a generated chain instead of hand-written JSON, so the writer, the reader and the
// extraction of the attestation have to agree on the format.
TEST(RosterAnchorAnswer, AGeneratedAnswerLeadsBackToItsCoinbase) {
  namespace fixture = messenger_registration::testing;
  const auto chain = fixture::roster_chain({});
  const auto text = testing_gw::to_json(testing_gw::anchor_answer(chain, 60));
  const auto answer = MUST(wire_json::from_json<RawRosterAnchorResponse>(text));
  const auto anchor = MUST(anchor_from_raw(*answer.anchor));
  EXPECT_TRUE(anchor.final);
  // The txid is taken from the answer as read and not from the chain, so the attestation is found
  // only if the served txid really belongs to this coinbase.
  const auto txid = messenger_gateway_client::rev32(anchor.coinbase_txid).value();
  const auto attestation = MUST(messenger_registration::roster::attestation_from_anchored_coinbase(
      chain.coinbase, txid, false));
  EXPECT_EQ(attestation, chain.attestation);
  // The served root is text and the attestation's is bytes; the same conversion as for the txid
  // makes them comparable.
  EXPECT_EQ(messenger_gateway_client::rev32(anchor.merkle_root), attestation.root);
}

}  // namespace
