#include "json/pretty.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

struct Inner {
  static constexpr std::string_view kJsonName = "Inner";
  std::string text;
  template <class V>
  void fields(V& v) {
    v("text", text);
  }
};

struct Outer {
  static constexpr std::string_view kJsonName = "Outer";
  base::Bytes bytes;
  base::Bytes empty;
  std::optional<Inner> inner;
  std::optional<Inner> none;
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
  Outer outer{{1, 255}, {}, Inner{"a, {b}: [c] \"q\" \\"}, std::nullopt, true};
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
  Outer outer{{7}, {}, Inner{"x"}, std::nullopt, false};
  auto back = wire_json::from_json<Outer>(wire_json::to_pretty_json(outer));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->bytes, outer.bytes);
  EXPECT_EQ(back->inner->text, "x");
  EXPECT_FALSE(back->none.has_value());
  EXPECT_EQ(wire_json::indent("{}"), "{}");
}

}  // namespace
