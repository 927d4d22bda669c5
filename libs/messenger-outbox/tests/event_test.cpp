/*
 * Fixes the JSON text of the outbox events in both directions. One table encodes an event of each
 * listed kind, compares the exact text and decodes it back; the other lists which variant forms
 * the decoder takes and which it refuses.
 */
#include "messenger_outbox/event.h"

#include <gtest/gtest.h>

namespace messenger_outbox {
namespace {

using core_protocol::types::DeliveryState;

TEST(OutboxEvent, EncodesOneMemberNamedAfterTheKind) {
  struct Case {
    Event event;
    std::string_view line;
  };
  // The relay name with a quote and a line feed must come out escaped. A raw line feed would split
  // the event over two journal lines.
  const Case cases[] = {
      {Enqueued{"c1", "conv"}, R"({"Enqueued":{"cid":"c1","conversation_id":"conv"}})"},
      {Transition{"c1", DeliveryState::AcceptedByRelay},
       R"({"Transition":{"cid":"c1","to":"AcceptedByRelay"}})"},
      {RelayReceipt{"c1", "r\"1\n"}, R"({"RelayReceipt":{"cid":"c1","relay":"r\"1\n"}})"},
      {RecipientAck{"c1"}, R"({"RecipientAck":{"cid":"c1"}})"},
      {ReadReceipt{"c1"}, R"({"ReadReceipt":{"cid":"c1"}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_event(c.event), c.line);
    EXPECT_EQ(MUST(decode_event(c.line)), c.event) << c.line;
  }
}

TEST(OutboxEvent, DecodingForms) {
  struct Case {
    std::string_view line;
    std::optional<Event> event;  // nothing: refused
  };
  // The decoder takes fields by position if the count is exact, fields in any order, unknown extra
  // fields, and a state written as an object with a null value. It refuses repeated or missing
  // fields, state names in another case, unknown kinds, more than one outer member and text after
  // the value.
  const Case cases[] = {
      {R"({"Enqueued":["c1","conv"]})", Enqueued{"c1", "conv"}},
      {R"( {"Transition":{"to":{"Quorum":null},"cid":"c1","extra":[1]}} )",
       Transition{"c1", DeliveryState::Quorum}},
      {R"({"Enqueued":{"cid":"c1"}})", std::nullopt},
      {R"({"Enqueued":{"cid":"c1","conversation_id":"a","cid":"c2"}})", std::nullopt},
      {R"({"Enqueued":["c1"]})", std::nullopt},
      {R"({"Enqueued":["c1","conv","more"]})", std::nullopt},
      {R"({"Transition":{"cid":"c1","to":"Lost"}})", std::nullopt},
      {R"({"Transition":{"cid":"c1","to":"quorum"}})", std::nullopt},
      {R"({"Sent":{"cid":"c1"}})", std::nullopt},
      {R"("Enqueued")", std::nullopt},
      {R"({"RecipientAck":"c1"})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"RecipientAck":{"cid":"c1"},"ReadReceipt":{"cid":"c1"}})", std::nullopt},
      {R"({"RecipientAck":{"cid":"c1"}} x)", std::nullopt},
      {R"({"RecipientAck":{"cid":"c1")", std::nullopt},
      {R"([])", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto event = decode_event(c.line);
    // ASSERT rather than EXPECT, because the dereference below needs a value whenever the case
    // expects one.
    ASSERT_EQ(event.has_value(), c.event.has_value());
    if (c.event) {
      EXPECT_EQ(*event, *c.event);
    }
  }
  EXPECT_EQ(decode_event(R"({"Enqueued":{"cid":"c1"}})").error().detail,
            "missing field `conversation_id` in struct Enqueued");
}

}  // namespace
}  // namespace messenger_outbox
