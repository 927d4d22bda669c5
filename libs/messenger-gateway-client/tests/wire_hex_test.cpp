/*
 * Checks the hex helpers that the client uses on gateway texts, from fixed-length hashes to
 * free-length bytes, together with URL encoding. Inputs whose bytes count upwards make the byte
 * order visible, and a table of near misses shows which lengths and characters each helper
 * refuses.
 */
#include "messenger_gateway_client/wire_hex.h"

#include <gtest/gtest.h>

namespace messenger_gateway_client {
namespace {

constexpr std::string_view kCounting =
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

TEST(WireHex, DisplayOrderIsReversed) {
  auto internal = rev32(kCounting);
  ASSERT_TRUE(internal.has_value());
  // The text is in display order, so its first byte 0x00 lands at index 31 and its last, 0x1f, at
  // index 0.
  for (size_t i = 0; i < 32; ++i) EXPECT_EQ((*internal)[i], 31 - i);
  EXPECT_EQ(display_hex(*internal), kCounting);

  std::string upper = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";
  EXPECT_EQ(rev32(upper), internal);
  EXPECT_EQ(display_hex(*rev32(upper)), kCounting);  // always written in lower case
}

TEST(WireHex, RefusedTexts) {
  struct Case {
    std::string_view text;
    // One flag per helper, since the same text can suit one and not another: 40 digits fit
    // fixed_hex<20> alone. Lengths 62, 63 and 65 show that 64 must be met exactly, and a "g" in
    // last place that the final digit is checked too.
    bool rev32_ok, fixed20_ok, fixed32_ok, hex64;
  } cases[] = {
      {kCounting, true, false, true, true},
      {kCounting.substr(0, 63), false, false, false, false},
      {std::string_view("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f0"), false,
       false, false, false},
      {kCounting.substr(0, 62), false, false, false, false},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1g", false, false, false,
       false},
      {"000102030405060708090a0b0c0d0e0f10111213", false, true, false, false},
      {"000102030405060708090a0b0c0d0e0f1011121G", false, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rev32(c.text).has_value(), c.rev32_ok) << c.text;
    EXPECT_EQ(fixed_hex<20>(c.text).has_value(), c.fixed20_ok) << c.text;
    EXPECT_EQ(fixed_hex<32>(c.text).has_value(), c.fixed32_ok) << c.text;
    EXPECT_EQ(is_hex64(c.text), c.hex64) << c.text;
  }
  // fixed_hex keeps the order written.
  auto key = fixed_hex<20>("000102030405060708090A0B0C0D0E0F10111213");
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ((*key)[0], 0x00);
  EXPECT_EQ((*key)[19], 0x13);
  // is_hex64 trims nothing.
  EXPECT_FALSE(is_hex64(" " + std::string(kCounting.substr(1))));
}

TEST(WireHex, Unhex) {
  // Empty text is a valid spelling of zero bytes, not a failure.
  EXPECT_EQ(unhex(""), base::Bytes{});
  EXPECT_EQ(unhex("00fF10"), (base::Bytes{0x00, 0xFF, 0x10}));
  EXPECT_EQ(unhex("abc"), std::nullopt);
  EXPECT_EQ(unhex("zz"), std::nullopt);
  // A sign is refused, although number parsers such as strtol would accept it.
  EXPECT_EQ(unhex("+a"), std::nullopt);
  EXPECT_EQ(unhex("\xc3\xa9"), std::nullopt);
}

TEST(WireHex, UrlEncode) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"AZaz09-._~", "AZaz09-._~"}, {"a b", "a%20b"}, {"a/b", "a%2Fb"}, {"\xc3\xa9", "%C3%A9"},
      {"?&=+%", "%3F%26%3D%2B%25"}, {"", ""},
  };
  // Encoding works byte by byte with capital hex digits, so a two-byte UTF-8 letter gives two
  // escapes. A blank becomes %20, not "+", and "%" itself is escaped, so encoding a text twice
  // changes it again.
  for (const auto& c : cases) EXPECT_EQ(urlencode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace messenger_gateway_client
