/*
 * Pins down how amounts in atoms are read from text and from JSON, and how they are written back.
 * Tables of inputs drive sat_from_decimal_str on bare text and read_sat on JSON values in its
 * strict and lenient modes, comparing both results and exact error texts. The Fees record then
 * checks the same two modes as field forms inside a decoded object.
 */
#include "messenger_gateway_client/amount.h"

#include <gtest/gtest.h>

#include <optional>

#include "json/codec.h"

namespace messenger_gateway_client {
namespace {

// The cases fix the order of the checks as well as the limits. 18446744073709551615 is the largest
// 64-bit value and passes, while one more overflows. A leading zero is reported before overflow,
// as 018446744073709551615 shows, and a non-digit before a leading zero, as 0a shows.
TEST(SatFromDecimalStr, CanonicalDigitsOnly) {
  // The error is compared only when value is empty, so the {} in the accepted rows is a
  // placeholder.
  struct Case {
    std::string_view text;
    std::optional<uint64_t> value;
    SatWireError error;
  } cases[] = {
      {"0", 0, {}},
      {"7", 7, {}},
      {"105000000000000000", 105000000000000000u, {}},
      {"18446744073709551615", 18446744073709551615u, {}},
      {"18446744073709551616", std::nullopt, SatWireError::Overflow},
      {"99999999999999999999", std::nullopt, SatWireError::Overflow},
      {"018446744073709551615", std::nullopt, SatWireError::LeadingZero},
      {"000000000000000000000", std::nullopt, SatWireError::LeadingZero},
      {"00", std::nullopt, SatWireError::LeadingZero},
      {"007", std::nullopt, SatWireError::LeadingZero},
      {"", std::nullopt, SatWireError::Empty},
      {" 5", std::nullopt, SatWireError::NotDecimal},
      {"5 ", std::nullopt, SatWireError::NotDecimal},
      {"+1", std::nullopt, SatWireError::NotDecimal},
      {"-5", std::nullopt, SatWireError::NotDecimal},
      {"5.0", std::nullopt, SatWireError::NotDecimal},
      {"1e3", std::nullopt, SatWireError::NotDecimal},
      {"0x10", std::nullopt, SatWireError::NotDecimal},
      {"\xd9\xa3", std::nullopt, SatWireError::NotDecimal},  // ARABIC-INDIC DIGIT THREE
      {"0a", std::nullopt, SatWireError::NotDecimal},        // not a digit before leading zero
  };
  for (const auto& c : cases) {
    auto result = sat_from_decimal_str(c.text);
    if (c.value) {
      ASSERT_TRUE(result.has_value()) << c.text;
      EXPECT_EQ(*result, *c.value) << c.text;
    } else {
      ASSERT_FALSE(result.has_value()) << c.text;
      EXPECT_EQ(result.error(), c.error) << c.text << " " << debug(result.error());
    }
  }
}

// Compares the messages word for word, since the JSON errors further down are built on some of
// them.
TEST(SatFromDecimalStr, Texts) {
  EXPECT_EQ(display(SatWireError::Empty), "поле суммы в атомах пусто (ноль пишется как \"0\")");
  EXPECT_EQ(display(SatWireError::NotDecimal),
            "сумма в атомах обязана быть десятичной строкой из цифр, без знака и пробелов");
  EXPECT_EQ(display(SatWireError::Overflow), "сумма в атомах не помещается в 64 бита");
  EXPECT_EQ(display(SatWireError::LeadingZero),
            "сумма в атомах записана неканонически (ведущие нули); одно число — одно написание");
}

// The JSON cases append a colon and the refused string, quoted and escaped as in JSON.
const std::string kNotDecimal =
    "сумма в атомах обязана быть десятичной строкой из цифр, без знака и пробелов";
// For an unsigned integer in strict mode; lenient mode accepts the same input.
std::string json_integer(std::string_view n) {
  return "сумма в атомах пришла JSON-числом (" + std::string(n) +
         "); контракт шлюза требует десятичную строку — число теряет точность выше 2^53 у "
         "клиентов, читающих его как double";
}
std::string negative(std::string_view n) {
  return "сумма в атомах отрицательна (" + std::string(n) + ")";
}
// The number appears as it prints after conversion to double, not as it was typed: 5.0 becomes 5
// and 1e3 becomes 1000. An integer outside the 64-bit ranges also ends up here, so
// -9223372036854775809 is reported as -9223372036854775808, the nearest double.
std::string fraction(std::string_view n) {
  return "сумма в атомах пришла ДРОБНЫМ числом (" + std::string(n) +
         "); атомы целые, а дробное поле суммы снято с провода шлюза "
         "(GW-AMOUNT-FLOAT-FIELDS-REMOVED-V030-001)";
}

// Strings give the same result in both modes. Lenient mode additionally takes JSON integers from 0
// to 18446744073709551615, but still refuses negative numbers, fractions and exponents. Even -0
// counts as negative, and 5.0 is refused although its value is whole.
TEST(SatOnWire, StrictAndLenientModes) {
  struct Case {
    std::string_view json;
    std::optional<uint64_t> strict;  // nothing: refused with strict_error
    std::string strict_error;
    std::optional<uint64_t> lenient;
    std::string lenient_error;
  } cases[] = {
      {R"("250000000")", 250000000, "", 250000000, ""},
      {R"("0")", 0, "", 0, ""},
      {R"("\u0031")", 1, "", 1, ""},  // escapes are resolved before the text rule
      {"5", {}, json_integer("5"), 5, ""},
      {"0", {}, json_integer("0"), 0, ""},
      {"18446744073709551615", {}, json_integer("18446744073709551615"), 18446744073709551615u, ""},
      {"-5", {}, negative("-5"), {}, negative("-5")},
      {"-9223372036854775808",
       {},
       negative("-9223372036854775808"),
       {},
       negative("-9223372036854775808")},
      {"-0", {}, negative("-0"), {}, negative("-0")},
      {"5.0", {}, fraction("5"), {}, fraction("5")},
      {"1e3", {}, fraction("1000"), {}, fraction("1000")},
      {"2.5", {}, fraction("2.5"), {}, fraction("2.5")},
      {"18446744073709551616",
       {},
       fraction("18446744073709551616"),
       {},
       fraction("18446744073709551616")},
      {"-9223372036854775809",
       {},
       fraction("-9223372036854775808"),
       {},
       fraction("-9223372036854775808")},
      {R"("+1")", {}, kNotDecimal + ": \"+1\"", {}, kNotDecimal + ": \"+1\""},
      {R"(" 5")", {}, kNotDecimal + ": \" 5\"", {}, kNotDecimal + ": \" 5\""},
      {R"("a\"b\\c\n")",
       {},
       kNotDecimal + R"(: "a\"b\\c\n")",
       {},
       kNotDecimal + R"(: "a\"b\\c\n")"},
      {R"("")",
       {},
       std::string(display(SatWireError::Empty)) + ": \"\"",
       {},
       std::string(display(SatWireError::Empty)) + ": \"\""},
  };
  for (const auto& c : cases) {
    // A new Reader is made for each mode, because reading moves it through the text.
    for (bool lenient : {false, true}) {
      wire_json::Reader r(c.json);
      // No row expects 99, so a read that reports success without storing an amount fails the
      // comparison.
      uint64_t amount = 99;
      auto result = read_sat(r, amount, lenient);
      const auto& want = lenient ? c.lenient : c.strict;
      const auto& want_error = lenient ? c.lenient_error : c.strict_error;
      if (want) {
        ASSERT_TRUE(result.has_value()) << c.json << " lenient=" << lenient;
        EXPECT_EQ(amount, *want) << c.json;
      } else {
        ASSERT_FALSE(result.has_value()) << c.json << " lenient=" << lenient;
        EXPECT_EQ(result.error().detail, want_error) << c.json << " lenient=" << lenient;
      }
    }
  }
}

// Uses lenient mode, the wider of the two, to show that it stretches to integers but not to other
// types.
TEST(SatOnWire, OtherJsonTypesAreTypeMismatches) {
  for (std::string_view json : {"true", "false", "null", "[]", "{}"}) {
    wire_json::Reader r(json);
    uint64_t amount = 0;
    auto result = read_sat(r, amount, true);
    ASSERT_FALSE(result.has_value()) << json;
    EXPECT_EQ(result.error().kind, wire_json::JsonErrorKind::WrongType);
    // Only the start is compared, because the text after it names the type found, which differs
    // between the inputs.
    EXPECT_TRUE(result.error().detail.starts_with(
        "expected сумму в атомах десятичной строкой, например \"105000000000000000\", found"))
        << result.error().detail;
  }
}

// One fields function serves both reading and writing. The tag after a field picks its amount
// form, and the same tags work on a plain integer and on an optional one.
struct Fees {
  static constexpr std::string_view kJsonName = "Fees";
  uint64_t min_fee_find_sat = 0;
  uint64_t price_sat = 0;
  std::optional<uint64_t> stake_sat;
  template <class V>
  void fields(V& v) {
    v("min_fee_find_sat", min_fee_find_sat, sat_lenient);
    v("price_sat", price_sat, sat_strict);
    v("stake_sat", stake_sat, sat_lenient);
  }
};

// Reads one good record, then one with a strict field in the wrong form, then writes one. A null
// leaves the optional stake unset.
TEST(SatOnWire, FieldFormsInARecord) {
  auto fees = wire_json::from_json<Fees>(
      std::string_view(R"({"min_fee_find_sat":5,"price_sat":"7","stake_sat":null})"));
  ASSERT_TRUE(fees.has_value()) << wire_json::display(fees.error());
  EXPECT_EQ(fees->min_fee_find_sat, 5u);
  EXPECT_EQ(fees->price_sat, 7u);
  EXPECT_EQ(fees->stake_sat, std::nullopt);

  // The first field is a string, which lenient mode also takes, so the error has to name
  // price_sat, the strict field given as a number.
  auto strict = wire_json::from_json<Fees>(
      std::string_view(R"({"min_fee_find_sat":"5","price_sat":5,"stake_sat":"1"})"));
  ASSERT_FALSE(strict.has_value());
  EXPECT_EQ(strict.error().path, "price_sat");
  EXPECT_EQ(strict.error().detail, json_integer("5"));

  // The program writes lenient amounts as JSON integers and strict ones as their strings.
  Fees written{.min_fee_find_sat = 5, .price_sat = 7, .stake_sat = 9};
  EXPECT_EQ(wire_json::to_json(written), R"({"min_fee_find_sat":5,"price_sat":"7","stake_sat":9})");
}

}  // namespace
}  // namespace messenger_gateway_client
