#include "messenger_app/testing/json_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace messenger_app::testing {
namespace {

// A text read, and the compact text of what it reads as: numbers stored as nlohmann's parser
// stores them (a double written with a fraction or exponent), a key given twice keeping its
// first place and its later value.
struct ReadCase {
  std::string_view text;
  std::string_view dump;
};

TEST(JsonValueParse, ReadsEveryKindOfValueAsTheJsonLibraryDoes) {
  const ReadCase cases[] = {
      {"-0", "0"},
      {"-0.0", "-0.0"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552e+19"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-9223372036854775809", "-9.223372036854776e+18"},
      {"1.50", "1.5"},
      {"1E2", "100.0"},
      {"1e-400", "0.0"},
      {R"("\u00e9\ud83d\ude00\/")", "\"\u00e9\U0001F600/\""},
      {R"( {"k" : [true, false, null, {}]} )", R"({"k":[true,false,null,{}]})"},
      {R"({"b":1,"a":2,"b":3})", R"({"b":3,"a":2})"},
      {"\xEF\xBB\xBF[1]", "[1]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JsonValue::parse(c.text).dump(), c.dump) << c.text;
    EXPECT_EQ(JsonValue::parse_or_discard(c.text).dump(), c.dump) << c.text;
  }
}

TEST(JsonValueParse, KeepsTheNumberKinds) {
  EXPECT_EQ(JsonValue::parse("-3").number(), -3);
  EXPECT_EQ(JsonValue::parse("18446744073709551615").unsigned_number(),
            std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(JsonValue::parse("2.5").real(), 2.5);
  EXPECT_EQ(JsonValue::parse(R"({"z":1,"a":2})").keys(), (std::vector<std::string>{"z", "a"}));
}

TEST(JsonValueParse, RefusesWhatIsNotJson) {
  for (const std::string_view text : {"", "[1,]", R"({"a":1} x)", R"("\ud800")", "01", "nul",
                                      "\"\xff\"", "[1 2]", R"({"a"})", "1e400", "\xEF\xBB\xBF"}) {
    EXPECT_TRUE(JsonValue::parse_or_discard(text).is_discarded()) << text;
    EXPECT_THROW(JsonValue::parse(text), std::exception) << text;
  }
}

TEST(JsonValueEquality, IgnoresMemberOrderAndNumberTypes) {
  EXPECT_EQ(JsonValue::parse(R"({"a":1,"b":[2.0,{"c":null,"d":-1}]})"),
            JsonValue({{"b", {2, {{"d", -1}, {"c", nullptr}}}}, {"a", 1u}}));
  EXPECT_NE(JsonValue::parse("[1,2]"), JsonValue::parse("[2,1]"));
  EXPECT_NE(JsonValue::parse(R"({"a":1})"), JsonValue::parse(R"({"a":1,"b":2})"));
  // A double that text cannot hold is written, and so compared, as null.
  EXPECT_EQ(JsonValue(std::nan("")), JsonValue());
  EXPECT_NE(JsonValue::parse_or_discard("x"), JsonValue::parse_or_discard("x"));
}

}  // namespace
}  // namespace messenger_app::testing
