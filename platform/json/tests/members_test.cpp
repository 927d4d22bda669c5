// Picking values out of JSON text: what is accepted as a DOM parser accepts it, repeated keys,
// and the value kinds a caller asks for.
#include "json/members.h"

#include <gtest/gtest.h>

namespace {

using wire_json::Members;

// Both entry points must agree on every text, which works here because each accepted case has an
// object at the top level. Magnitude decides for numbers: -1e-400 is too small for a double and
// still accepted, while 1e400 overflows and is refused even when nested in an array.
TEST(JsonMembers, AcceptsWhatADomParserAccepts) {
  const struct {
    const char* text;
    bool accepted;
  } cases[] = {
      {R"({"a":1})", true},
      {" {\"a\" : [1, {\"b\": null}] }\n", true},
      {"\xEF\xBB\xBF{\"a\":1}", true},    // a byte-order mark at the start
      {" \xEF\xBB\xBF{\"a\":1}", false},  // ... and nowhere else
      {R"({"a":1e308,"b":-1e-400})", true},
      {R"({"a":[1e400]})", false},  // beyond a double
      {R"({"a":-1e400})", false},
      {R"({"a":1} x)", false},
      {R"({"a":1,})", false},
      {R"({"a":"\ud83d"})", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Members::of(c.text).has_value(), c.accepted) << c.text;
    EXPECT_EQ(wire_json::well_formed(c.text), c.accepted) << c.text;
  }
}

TEST(JsonMembers, OtherValuesAreWellFormedButNoObject) {
  for (const char* text : {"[1,2]", "\"a\"", "null", "true", "-0", "12.5e3"}) {
    EXPECT_TRUE(wire_json::well_formed(text)) << text;
    EXPECT_FALSE(Members::of(text)) << text;
  }
}

TEST(JsonMembers, ARepeatedKeyKeepsItsLaterValue) {
  auto members = Members::of(R"({"a":"first","b":true,"a":"second"})");
  ASSERT_TRUE(members);
  // The value of the second "a" wins although another key stands between the two.
  EXPECT_EQ(members->string("a"), "second");
  EXPECT_TRUE(members->is_true("b"));
  EXPECT_FALSE(members->find("c"));
}

TEST(JsonMembers, ValuesOfTheKindAskedFor) {
  auto members =
      Members::of(R"({"s":"a\"\u00e9","n":-0,"min":-9223372036854775808,"big":9223372036854775808,)"
                  R"("f":1.0,"e":1e2,"t":"true","o":{"x":1},"l":[1, "b", {}]})");
  ASSERT_TRUE(members);
  EXPECT_EQ(members->string("s"), "a\"\xC3\xA9");
  EXPECT_FALSE(members->string("n"));
  // Minus zero counts as the integer 0 here, whereas from_json refuses it for int64_t.
  EXPECT_EQ(members->integer("n"), 0);
  EXPECT_EQ(members->integer("min"), INT64_MIN);
  // One above INT64_MAX, so the lookup is empty instead of wrapping to a negative number.
  EXPECT_FALSE(members->integer("big"));
  EXPECT_FALSE(members->integer("f"));
  EXPECT_FALSE(members->integer("e"));
  EXPECT_FALSE(members->integer("s"));
  EXPECT_FALSE(members->is_true("t"));
  // find gives the raw JSON text of a value, not a decoded one.
  EXPECT_EQ(members->find("o"), R"({"x":1})");
  auto elements = wire_json::array_elements(*members->find("l"));
  ASSERT_TRUE(elements);
  // Elements are raw text too, so the string keeps its quotes until string_value decodes it.
  EXPECT_EQ(*elements, (std::vector<std::string_view>{"1", "\"b\"", "{}"}));
  EXPECT_EQ(wire_json::string_value((*elements)[1]), "b");
  EXPECT_FALSE(wire_json::string_value((*elements)[0]));
  EXPECT_FALSE(wire_json::array_elements(*members->find("o")));
}

}  // namespace
