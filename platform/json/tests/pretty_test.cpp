/*
 * Checks indented JSON both as exact text and by reading it back into the struct it came from. The
 * structs describe themselves through a fields template that hands each key and member to a
 * visitor, and the order of those calls is the key order in the expected text.
 */
#include "json/pretty.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

struct PrettyInner {
  static constexpr std::string_view kJsonName = "PrettyInner";
  std::string text;
  template <class V>
  void fields(V& v) {
    v("text", text);
  }
};

struct PrettyOuter {
  static constexpr std::string_view kJsonName = "PrettyOuter";
  base::Bytes bytes;
  base::Bytes empty;
  std::optional<PrettyInner> inner;
  std::optional<PrettyInner> none;
  bool flag = false;
  template <class V>
  void fields(V& v) {
    v("bytes", bytes);
    v("empty", empty);
    v("inner", inner);
    v("none", none);
    v("flag", flag);
  }
};

TEST(PrettyJson, IndentsTwoSpacesPerLevelAndKeepsStringsIntact) {
  // The inner text is full of characters that are structure outside a string. It also ends in a
  // backslash, so its escaped form closes with two backslashes and a quote, and that quote does
  // end the string.
  PrettyOuter outer{{1, 255}, {}, PrettyInner{"a, {b}: [c] \"q\" \\"}, std::nullopt, true};
  EXPECT_EQ(wire_json::to_pretty_json(outer),
            "{\n"
            "  \"bytes\": [\n"
            "    1,\n"
            "    255\n"
            "  ],\n"
            "  \"empty\": [],\n"
            "  \"inner\": {\n"
            "    \"text\": \"a, {b}: [c] \\\"q\\\" \\\\\"\n"
            "  },\n"
            "  \"none\": null,\n"
            "  \"flag\": true\n"
            "}");
}

TEST(PrettyJson, IndentedTextReadsBackAsTheSameValue) {
  PrettyOuter outer{{7}, {}, PrettyInner{"x"}, std::nullopt, false};
  auto back = wire_json::from_json<PrettyOuter>(wire_json::to_pretty_json(outer));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->bytes, outer.bytes);
  EXPECT_EQ(back->inner->text, "x");
  EXPECT_FALSE(back->none.has_value());
  EXPECT_EQ(wire_json::indent("{}"), "{}");
}

}  // namespace
