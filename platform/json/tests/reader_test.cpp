// The JSON text level: strings, numbers, byte arrays, nesting, trailing text, syntax.
#include "json/reader.h"

#include <gtest/gtest.h>

#include "json/codec.h"

namespace {

using wire_json::from_json;
using wire_json::JsonErrorKind;

struct StringCase {
  const char* json;
  // A C string ends at its first zero byte, so a value containing one cannot be listed in the
  // table and is checked separately after the loop.
  const char* expected;  // nullptr: the read fails
};

// Expected values are UTF-8 bytes. The escaped pair d83d, de00 combines as 0x10000 + (0x3D << 10)
// + 0x200 = 0x1F600, which takes the four bytes F0 9F 98 80. Half a pair has no code point of its
// own, so it fails wherever it stands.
TEST(JsonReader, Strings) {
  const StringCase cases[] = {
      {R"("plain")", "plain"},
      {R"("")", ""},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {"\"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\"",
       "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"\"\xF0\x9F\x98\x80\"", "\xF0\x9F\x98\x80"},
      // Unpaired surrogates.
      {R"("\ud83d")", nullptr},
      {R"("\ud83dx")", nullptr},
      {R"("\ud83d\u0041")", nullptr},
      {R"("\ude00")", nullptr},
      // Bad escapes.
      {R"("\x41")", nullptr},
      {R"("\u12")", nullptr},
      {R"("\u12g4")", nullptr},
      {R"("\U0041")", nullptr},
      // Raw control characters.
      {"\"a\tb\"", nullptr},
      {"\"a\nb\"", nullptr},
      {"\"\x01\"", nullptr},
      // Invalid UTF-8: lone continuation, overlong, encoded surrogate, beyond U+10FFFF,
      // truncated sequences, bytes that never occur.
      {"\"\x80\"", nullptr},
      {"\"\xC0\x80\"", nullptr},
      {"\"\xE0\x80\xAF\"", nullptr},
      {"\"\xED\xA0\x80\"", nullptr},
      {"\"\xF4\x90\x80\x80\"", nullptr},
      {"\"\xE2\x82\"", nullptr},
      {"\"\xF0\x9F\x98\"", nullptr},
      {"\"\xFF\"", nullptr},
      // Unterminated.
      {R"("abc)", nullptr},
      {R"("abc\)", nullptr},
  };
  for (const auto& c : cases) {
    auto result = from_json<std::string>(c.json);
    if (c.expected) {
      ASSERT_TRUE(result.has_value()) << c.json << ": " << display(result.error());
      EXPECT_EQ(*result, c.expected) << c.json;
    } else {
      ASSERT_FALSE(result.has_value()) << c.json;
      // Either kind will do, so the table does not fix which malformed strings count as bad syntax
      // and which as bad string content.
      EXPECT_TRUE(result.error().kind == JsonErrorKind::InvalidString ||
                  result.error().kind == JsonErrorKind::Syntax)
          << c.json << ": " << display(result.error());
    }
  }
  // The explicit length 3 keeps the zero byte and the b after it in the expected string.
  EXPECT_EQ(from_json<std::string>(R"("a\u0000b")").value(), std::string("a\0b", 3));
}

struct IntegerCase {
  const char* json;
  bool ok;
};

// An accepted number is also written back and compared with its source text, so every accepted
// entry must already be in the form the writer produces.
template <class T>
void check_integers(std::initializer_list<IntegerCase> cases, const char* width) {
  for (const auto& c : cases) {
    auto result = from_json<T>(c.json);
    EXPECT_EQ(result.has_value(), c.ok) << width << " " << c.json;
    // EXPECT_EQ does not stop the function, so the result is tested again before it is
    // dereferenced.
    if (c.ok && result) {
      EXPECT_EQ(wire_json::to_json(*result), c.json) << width;
    }
  }
}

// Each width is tried at its largest value and one above. For u64, 18446744073709551616 would wrap
// to 0 in 64 bits, and the 23-digit number lies far enough out to wrap more than once, so an
// overflow check has to hold at every digit.
TEST(JsonReader, IntegerWidths) {
  check_integers<uint8_t>({{"0", true}, {"255", true}, {"256", false}, {"-1", false}}, "u8");
  check_integers<uint16_t>({{"65535", true}, {"65536", false}, {"-1", false}}, "u16");
  check_integers<uint32_t>({{"4294967295", true}, {"4294967296", false}, {"-1", false}}, "u32");
  check_integers<uint64_t>({{"18446744073709551615", true},
                            {"18446744073709551616", false},
                            {"99999999999999999999999", false},
                            {"-1", false}},
                           "u64");
  check_integers<int64_t>({{"9223372036854775807", true},
                           {"9223372036854775808", false},
                           {"-9223372036854775808", true},
                           {"-9223372036854775809", false},
                           {"-1", true},
                           {"0", true}},
                          "i64");
}

TEST(JsonReader, IntegersRefuseFractionsExponentsAndNonCanonicalForms) {
  // All of these are valid JSON numbers, so the refusal must concern the type or the range and not
  // the syntax. 1e2 is refused although it equals 100, and -0 is refused even for the signed type.
  for (const char* json : {"1.0", "1.5", "1e2", "1E0", "0e0", "-0", "-0.0"}) {
    auto u = from_json<uint64_t>(json);
    ASSERT_FALSE(u.has_value()) << json;
    EXPECT_TRUE(u.error().kind == JsonErrorKind::WrongType ||
                u.error().kind == JsonErrorKind::OutOfRange)
        << json;
    EXPECT_FALSE(from_json<int64_t>(json).has_value()) << json;
  }
  // These are either no JSON numbers at all or values of another kind, and only the failure itself
  // is required.
  for (const char* json : {"01", "+1", "1.", ".5", "1e", "-", "0x10", "\"1\"", "true", "null"}) {
    EXPECT_FALSE(from_json<uint32_t>(json).has_value()) << json;
  }
  auto negative = from_json<uint32_t>("-5");
  ASSERT_FALSE(negative.has_value());
  EXPECT_EQ(negative.error().kind, JsonErrorKind::OutOfRange);
  // The detail text names the target type in its short form and repeats the number as it was
  // written.
  EXPECT_EQ(negative.error().detail, "negative value for u32: -5");
  auto wide = from_json<uint32_t>("4294967296");
  EXPECT_EQ(wide.error().detail, "value out of range for u32: 4294967296");
}

struct BytesCase {
  const char* json;
  // Compared only when ok is true; refused cases leave it empty.
  base::Bytes expected;
  bool ok;
};

// Several refused cases begin like a valid byte: 1000 starts with 100 and 2550 with 255, so a
// reader that stops after three digits would go wrong. 25e1 equals 250 but is refused for its
// exponent.
TEST(JsonReader, ByteArrays) {
  const BytesCase cases[] = {
      {"[0,16,255]", {0, 16, 255}, true},
      {"[]", {}, true},
      {" [ 1 , 2 ] ", {1, 2}, true},
      {"[9,99,100,255]", {9, 99, 100, 255}, true},
      {"[255,0]", {255, 0}, true},
      {"[\n0\t,\r7 ]", {0, 7}, true},
      {"[1000]", {}, false},
      {"[2550,1]", {}, false},
      {"[00]", {}, false},
      {"[25e1]", {}, false},
      {"[2.]", {}, false},
      {"[256]", {}, false},
      {"[-1]", {}, false},
      {"[1.0]", {}, false},
      {"[1e1]", {}, false},
      {"[\"1\"]", {}, false},
      {"[01]", {}, false},
      {"[1,]", {}, false},
      {"[,1]", {}, false},
      {"[1 2]", {}, false},
      {"[null]", {}, false},
      {"[[1]]", {}, false},
      {"[1", {}, false},
      {"\"AQI=\"", {}, false},
      {"{}", {}, false},
  };
  for (const auto& c : cases) {
    auto result = from_json<base::Bytes>(c.json);
    // ASSERT_EQ ends the test on a mismatch, so the dereference below never meets a failed result.
    ASSERT_EQ(result.has_value(), c.ok) << c.json;
    if (c.ok) {
      EXPECT_EQ(*result, c.expected) << c.json;
    }
  }
  auto bad = from_json<base::Bytes>("[1,2,256]");
  // Path indexes count from zero, so the third element, 256, is reported at [2].
  EXPECT_EQ(bad.error().path, "[2]");
  EXPECT_EQ(bad.error().kind, JsonErrorKind::OutOfRange);
}

TEST(JsonReader, FixedByteArraysNeedTheirLength) {
  std::string thirty_two = "[";
  // The array is left open on purpose: the checks below close it at 32 elements or add one more
  // first.
  for (int i = 0; i < 32; ++i) thirty_two += (i ? ",7" : "7");
  EXPECT_TRUE((from_json<std::array<uint8_t, 32>>(thirty_two + "]").has_value()));
  auto longer = from_json<std::array<uint8_t, 32>>(thirty_two + ",7]");
  ASSERT_FALSE(longer.has_value());
  EXPECT_EQ(longer.error().kind, JsonErrorKind::InvalidLength);
  // The message reports 33, the number of elements present, and not just that the limit was
  // passed.
  EXPECT_EQ(longer.error().detail, "expected 32 bytes, found 33");
  auto shorter = from_json<std::array<uint8_t, 32>>("[7]");
  EXPECT_EQ(shorter.error().kind, JsonErrorKind::InvalidLength);
}

std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonReader, NestingLimitIs128) {
  // Skipped values and read values count alike.
  std::string limit = nested_arrays(128), over = nested_arrays(129);
  wire_json::Reader at_limit(limit);
  EXPECT_TRUE(at_limit.skip_value().has_value());
  wire_json::Reader beyond(over);
  auto result = beyond.skip_value();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, JsonErrorKind::TooDeep);

  using Deep = std::vector<std::vector<base::Bytes>>;  // two arrays around a byte array
  EXPECT_TRUE(from_json<Deep>("[[[1]]]").has_value());
  // The value is complete after the third closing bracket, so the fourth is reported as trailing
  // text and not as a syntax error.
  EXPECT_EQ(from_json<Deep>("[[[1]]]]").error().kind, JsonErrorKind::TrailingText);
}

TEST(JsonReader, NothingButWhitespaceAfterTheValue) {
  EXPECT_TRUE(from_json<bool>(" true \n\t\r").has_value());
  for (const char* json : {"true x", "true true", "[1][2]", "1 2", "\"a\"\"b\"", "true,"}) {
    // Each text is put behind a complete array, giving for example "[1]true x", so the vector
    // itself reads well and the failure comes from what follows it.
    auto result = from_json<std::vector<uint8_t>>(std::string("[1]") + json);
    ASSERT_FALSE(result.has_value()) << json;
  }
  auto trailing = from_json<bool>("true 1");
  EXPECT_EQ(trailing.error().kind, JsonErrorKind::TrailingText);
  // The offset points at the first character that does not belong: "true" fills 0 to 3, the space
  // is 4 and the 1 is at 5. Whitespace after the value is passed over before the position is
  // taken.
  EXPECT_EQ(trailing.error().offset, 5u);
}

TEST(JsonReader, SkipsEveryWellFormedValueAndRefusesMalformedOnes) {
  for (const char* json : {"null", "true", "false", "-1.5e+10", "0", "\"\\u00e9\"", "[]", "{}",
                           R"({"a":[1,{"b":null}],"c":{"d":[[]]}})", " [ 1 , { } ] "}) {
    wire_json::Reader r(json);
    // skip_value covers a single value and finish covers what is left, so both must succeed for
    // the whole text to count as well formed. finish runs only if the skip succeeded.
    EXPECT_TRUE(r.skip_value().has_value() && r.finish().has_value()) << json;
  }
  for (const char* json :
       {"",         "nul",       "tru",     "fals",     "nulll", "{",          "[",    "{\"a\"}",
        "{\"a\":}", "{\"a\" 1}", "{'a':1}", "{a:1}",    "{,}",   "{\"a\":1,}", "[1,]", "[1 2]",
        "-",        "01",        "1.",      "\"\x80\"", "}",     "]"}) {
    wire_json::Reader r(json);
    auto skipped = r.skip_value();
    // Either step may refuse the text. In "nulll" or "[1,]" the error may show up inside the value
    // or as leftover text, and the test does not fix which.
    EXPECT_FALSE(skipped.has_value() && r.finish().has_value()) << json;
  }
}

}  // namespace
