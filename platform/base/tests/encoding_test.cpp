/*
 * Checks the hex and base64 codecs in both directions, with the exact error for each kind of
 * refused text. Decoding is strict: one byte string has one accepted spelling per base64 form,
 * apart from the form that takes padded and unpadded text alike. The published vectors drive the
 * round trips, and a table of near misses drives the refusals.
 */
#include "base/encoding.h"

#include <gtest/gtest.h>

namespace {

using base::Base64;
using base::DecodeError;

TEST(Hex, RoundTripsAndWritesLowerCase) {
  base::Bytes bytes{0x00, 0x01, 0xab, 0xff};
  EXPECT_EQ(base::to_hex(bytes), "0001abff");
  // Decoding takes either letter case, even within one string, though encoding writes lower case.
  EXPECT_EQ(base::from_hex("0001ABff").value(), bytes);
  EXPECT_EQ(base::from_hex("").value(), base::Bytes{});
}

TEST(Hex, RefusesBadText) {
  EXPECT_EQ(base::from_hex("abc").error(), DecodeError::InvalidLength);
  EXPECT_EQ(base::from_hex("zz").error(), DecodeError::InvalidCharacter);
  // The length is even, so the error comes from the space, which is not skipped.
  EXPECT_EQ(base::from_hex(" a").error(), DecodeError::InvalidCharacter);
  // Six digits are sound hex but make three bytes, and the fixed form wants exactly two.
  EXPECT_EQ((base::from_hex_fixed<2>("abcdef").error()), DecodeError::InvalidLength);
  EXPECT_EQ((base::from_hex_fixed<2>("abcd").value()), (std::array<uint8_t, 2>{0xab, 0xcd}));
}

// RFC 4648 section 10 vectors in every form.
struct Vector {
  const char* plain;
  const char* padded;
  const char* unpadded;
};
// Lengths 0 to 6 cover each remainder modulo three: one byte left over takes two padding signs,
// two take one, none takes none.
constexpr Vector kRfc4648[] = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
};

TEST(Base64, Rfc4648VectorsInEveryForm) {
  for (const auto& v : kRfc4648) {
    auto plain = base::to_bytes(v.plain);
    EXPECT_EQ(base::to_base64(plain, Base64::Standard), v.padded);
    EXPECT_EQ(base::to_base64(plain, Base64::StandardUnpadded), v.unpadded);
    // The lenient form differs from the others on reading alone; it writes no padding.
    EXPECT_EQ(base::to_base64(plain, Base64::StandardAnyPadding), v.unpadded);
    EXPECT_EQ(base::to_base64(plain, Base64::UrlUnpadded), v.unpadded);
    EXPECT_EQ(base::from_base64(v.padded, Base64::Standard).value(), plain) << v.plain;
    EXPECT_EQ(base::from_base64(v.unpadded, Base64::StandardUnpadded).value(), plain) << v.plain;
    EXPECT_EQ(base::from_base64(v.padded, Base64::StandardAnyPadding).value(), plain) << v.plain;
    EXPECT_EQ(base::from_base64(v.unpadded, Base64::StandardAnyPadding).value(), plain) << v.plain;
    EXPECT_EQ(base::from_base64(v.unpadded, Base64::UrlUnpadded).value(), plain) << v.plain;
  }
}

TEST(Base64, UrlAlphabetDiffersFromStandard) {
  // These 24 bits split into the values 62, 63, 62, 63, the two places where the alphabets differ.
  base::Bytes bytes{0xfb, 0xff, 0xbf};
  EXPECT_EQ(base::to_base64(bytes, Base64::Standard), "+/+/");
  EXPECT_EQ(base::to_base64(bytes, Base64::UrlUnpadded), "-_-_");
  EXPECT_EQ(base::from_base64("-_-_", Base64::Standard).error(), DecodeError::InvalidCharacter);
  EXPECT_EQ(base::from_base64("+/+/", Base64::UrlUnpadded).error(), DecodeError::InvalidCharacter);
}

TEST(Base64, RefusesNonCanonicalText) {
  struct Case {
    const char* text;
    Base64 form;
    DecodeError error;
  };
  // In "Zh==" the h is 33, binary 100001, and one byte needs just its top two bits, so the low
  // 0001 must be refused; g is 32 and leaves zeros. "Zm9v====" has a length divisible by four, so
  // its surplus signs fail as characters instead.
  const Case cases[] = {
      {"Zg", Base64::Standard, DecodeError::InvalidLength},       // padding required
      {"Zg==", Base64::StandardUnpadded, DecodeError::NonCanonical},
      {"Zg==", Base64::UrlUnpadded, DecodeError::NonCanonical},
      {"Zh==", Base64::Standard, DecodeError::NonCanonical},      // trailing bits set
      {"Zm9=", Base64::Standard, DecodeError::NonCanonical},      // trailing bits set
      {"Zh", Base64::UrlUnpadded, DecodeError::NonCanonical},
      {"Z", Base64::StandardUnpadded, DecodeError::InvalidLength},
      {"Zg=", Base64::StandardAnyPadding, DecodeError::InvalidLength},
      {"Zm8==", Base64::StandardAnyPadding, DecodeError::InvalidLength},
      {"Zm9v====", Base64::Standard, DecodeError::InvalidCharacter},
      {"Zm=v", Base64::Standard, DecodeError::InvalidCharacter},
      {"Zm9\n", Base64::StandardUnpadded, DecodeError::InvalidCharacter},
  };
  for (const auto& c : cases) {
    auto r = base::from_base64(c.text, c.form);
    // Stops here when text is wrongly accepted, since error() is only meaningful on a failed
    // result.
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

}  // namespace
