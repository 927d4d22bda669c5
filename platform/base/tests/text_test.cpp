#include <gtest/gtest.h>

#include "base/debug_text.h"
#include "base/utf8.h"

namespace {

using namespace std::string_view_literals;

TEST(Trim, RemovesUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string_view input;
    std::string_view trimmed;
    std::string_view trimmed_start;
  };
  const Case cases[] = {
      {"", "", ""},
      {" \t\n\v\f\r", "", ""},
      {"  a b  ", "a b", "a b  "},
      // U+0085, U+00A0, U+1680, U+2000, U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
      {"\xC2\x85\xC2\xA0\xE1\x9A\x80"
       "a"
       "\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9",
       "a", "a\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9"},
      {"\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80z\xE3\x80\x80", "z", "z\xE3\x80\x80"},
      // Not white space: zero width space U+200B, U+180E, NUL, a lone continuation byte.
      {"\xE2\x80\x8B"
       "a",
       "\xE2\x80\x8B"
       "a",
       "\xE2\x80\x8B"
       "a"},
      {"a\xE1\xA0\x8E", "a\xE1\xA0\x8E", "a\xE1\xA0\x8E"},
      {" \0 "sv, "\0"sv, "\0 "sv},
      // A broken sequence stops the trim at either end and is kept whole.
      {" \xE2\x80 ", "\xE2\x80", "\xE2\x80 "},
      // The last byte of é (C3 A9) is not white space on its own.
      {"\xC3\xA9 ", "\xC3\xA9", "\xC3\xA9 "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::trim(c.input), c.trimmed) << c.input;
    EXPECT_EQ(base::trim_start(c.input), c.trimmed_start) << c.input;
  }
}

TEST(Blank, OnlyWellFormedWhiteSpaceIsBlank) {
  EXPECT_TRUE(base::blank(""));
  EXPECT_TRUE(base::blank(" \t\xC2\xA0\xE3\x80\x80"));
  EXPECT_FALSE(base::blank(" x "));
  EXPECT_FALSE(base::blank(" \xC2"));
}

TEST(CharCut, CutsByCharactersFromEitherEnd) {
  struct Case {
    std::string_view text;
    size_t count;
    std::string_view first;
    std::string_view last;
  };
  const Case cases[] = {
      {"привет", 3, "при", "вет"},
      {"a👍b", 2, "a👍", "👍b"},
      {"ab", 5, "ab", "ab"},
      {"ab", 0, "", ""},
      {"", 3, "", ""},
      {"é", 1, "é", "é"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::first_chars(c.text, c.count), c.first) << c.text << " " << c.count;
    EXPECT_EQ(base::last_chars(c.text, c.count), c.last) << c.text << " " << c.count;
  }
}

TEST(AsciiLower, FoldsOnlyAsciiLetters) {
  // The Cyrillic capital Te (D0 A2) and the Latin capital A with grave stay as they are.
  EXPECT_EQ(base::ascii_lower("TestNET-09_\xD0\xA2\xC3\x80"), "testnet-09_\xD0\xA2\xC3\x80");
}

TEST(DebugQuoted, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(base::debug_quoted(""), R"("")");
  EXPECT_EQ(base::debug_quoted(R"(a "b" \c)"), R"("a \"b\" \\c")");
  EXPECT_EQ(base::debug_quoted(std::string_view("\n\r\t\0\x01\x1f\x7f", 7)),
            R"("\n\r\t\0\u{1}\u{1f}\u{7f}")");
  EXPECT_EQ(base::debug_quoted("привет"), "\"привет\"");
}

}  // namespace
