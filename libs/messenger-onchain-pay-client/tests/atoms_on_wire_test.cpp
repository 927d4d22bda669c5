/*
 * Pins how amounts in atoms are read, in an unsigned and a signed form. The first test calls the
 * two text parsers directly; the second goes through the JSON records that carry an amount and
 * also checks the refusal texts. Each table row is run through both forms, so the places where
 * they differ stand side by side.
 */
#include <gtest/gtest.h>

#include "messenger_onchain_pay/client/atoms_on_wire.h"
#include "messenger_onchain_pay/client/pay_answers.h"

namespace messenger_onchain_pay::client {
namespace {

using E = AtomsWireError;

// To the unsigned parser a minus is just a non-digit, so "-0", "-" and "-5" are all NotDecimal.
// The signed one judges what follows the sign: "-" is Empty, "-0" is NotCanonical, "--5" is
// NotDecimal. The signed range is symmetric: -9223372036854775807 is read, but one lower is
// OutOfRange, although int64_t could hold it.
TEST(AtomsText, UnsignedAndSignedRules) {
  // For each form a row sets either the value or the error. The loop dereferences the error when
  // the value is empty, so a row with neither would read an empty optional.
  struct Case {
    const char* text;
    std::optional<uint64_t> unsigned_value;
    std::optional<E> unsigned_error;
    std::optional<int64_t> signed_value;
    std::optional<E> signed_error;
  } cases[] = {
      {"0", 0, {}, 0, {}},
      {"150000000", 150000000, {}, 150000000, {}},
      {"00", {}, E::NotCanonical, {}, E::NotCanonical},
      {"01", {}, E::NotCanonical, {}, E::NotCanonical},
      {"-0", {}, E::NotDecimal, {}, E::NotCanonical},
      {"", {}, E::Empty, {}, E::Empty},
      {"-", {}, E::NotDecimal, {}, E::Empty},
      {"+1", {}, E::NotDecimal, {}, E::NotDecimal},
      {" 1", {}, E::NotDecimal, {}, E::NotDecimal},
      {"1 ", {}, E::NotDecimal, {}, E::NotDecimal},
      {"1.0", {}, E::NotDecimal, {}, E::NotDecimal},
      {"1e3", {}, E::NotDecimal, {}, E::NotDecimal},
      {"--5", {}, E::NotDecimal, {}, E::NotDecimal},
      {"-5", {}, E::NotDecimal, -5, {}},
      {"18446744073709551615", 18446744073709551615u, {}, {}, E::OutOfRange},
      {"18446744073709551616", {}, E::OutOfRange, {}, E::OutOfRange},
      {"9223372036854775807", 9223372036854775807u, {}, 9223372036854775807, {}},
      {"9223372036854775808", 9223372036854775808u, {}, {}, E::OutOfRange},
      {"-9223372036854775807", {}, E::NotDecimal, -9223372036854775807, {}},
      {"-9223372036854775808", {}, E::NotDecimal, {}, E::OutOfRange},
  };
  for (const auto& c : cases) {
    auto u = atoms_from_decimal_str(c.text);
    if (c.unsigned_value) {
      EXPECT_EQ(u.has_value() ? *u : ~0ull, *c.unsigned_value) << c.text;
    } else {
      // ASSERT leaves the test here, so error() is reached only when there is an error to read.
      ASSERT_FALSE(u.has_value()) << c.text;
      EXPECT_EQ(u.error(), *c.unsigned_error) << c.text;
    }
    auto s = signed_atoms_from_decimal_str(c.text);
    if (c.signed_value) {
      ASSERT_TRUE(s.has_value()) << c.text;
      EXPECT_EQ(*s, *c.signed_value) << c.text;
    } else {
      ASSERT_FALSE(s.has_value()) << c.text;
      EXPECT_EQ(s.error(), *c.signed_error) << c.text;
    }
  }
}

// The amount member as an unspent output's value (unsigned, required) and a history row's
// difference (signed, default 0).
TEST(AtomsMember, JsonFormsAndRefusalTexts) {
  // value is raw JSON pasted in after the member name, so an amount given as text brings its own
  // escaped quotes. Number and text give the same atoms. A number with a point or an exponent is
  // refused even when it is whole, as 1e8 and 150000000.0 show. refusal is read only when
  // unsigned_value is empty.
  struct Case {
    const char* value;
    std::optional<uint64_t> unsigned_value;
    std::optional<int64_t> signed_value;
    const char* refusal;  // of the unsigned form, when refused
  } cases[] = {
      {"150000000", 150000000, 150000000, ""},
      {"\"150000000\"", 150000000, 150000000, ""},
      {"-5", {}, -5, "сумма в атомах отрицательна (-5)"},
      {"1.5", {}, {}, "сумма в атомах пришла ДРОБНЫМ числом (1.5); атомы целые"},
      {"1e8", {}, {}, "сумма в атомах пришла ДРОБНЫМ числом (1e8); атомы целые"},
      {"150000000.0", {}, {}, "сумма в атомах пришла ДРОБНЫМ числом (150000000.0); атомы целые"},
      {"null", {}, {}, "expected сумму в атомах десятичной строкой, например \"150000000\""},
      {"true", {}, {}, "expected сумму в атомах десятичной строкой, например \"150000000\""},
      {"\"01\"", {}, {},
       "сумма в атомах записана неканонически (ведущие нули); одно число — одно написание: \"01\""},
      {"\"\"", {}, {}, "поле суммы в атомах пусто (ноль пишется как \"0\"): \"\""},
      {"9223372036854775808", 9223372036854775808u, {}, ""},
  };
  for (const auto& c : cases) {
    std::string utxo = std::string(R"({"txid":"t","vout":0,"scriptPubKey":"00","valueSat":)") +
                       c.value + "}";
    auto read = wire_json::from_json<RawUtxo>(std::string_view(utxo));
    if (c.unsigned_value) {
      ASSERT_TRUE(read.has_value()) << c.value << ": " << wire_json::display(read.error());
      EXPECT_EQ(read->value_sat, *c.unsigned_value);
    } else {
      ASSERT_FALSE(read.has_value()) << c.value;
      // The detail only has to contain the refusal, so a refused row needs a real text here: an
      // empty one would match anything.
      EXPECT_NE(read.error().detail.find(c.refusal), std::string::npos)
          << c.value << ": " << read.error().detail;
    }
    std::string row = std::string(R"({"txid":"t","valueSat":)") + c.value + "}";
    auto history = wire_json::from_json<RawHistoryItem>(std::string_view(row));
    // For the signed form the table fixes only success or failure; its refusal texts are checked
    // after the loop.
    EXPECT_EQ(history.has_value(), c.signed_value.has_value()) << c.value;
    // The EXPECT above does not stop the test, so history is tested again before it is
    // dereferenced.
    if (c.signed_value && history) {
      EXPECT_EQ(history->value_sat, *c.signed_value);
    }
  }

  // 9223372036854775808 is 2^63, one above the largest int64_t. The bare number here and the
  // quoted text further down are both refused, but in different words, so each message is compared
  // in full.
  auto above = wire_json::from_json<RawHistoryItem>(
      std::string_view(R"({"txid":"t","valueSat":9223372036854775808})"));
  ASSERT_FALSE(above.has_value());
  EXPECT_EQ(above.error().detail, "сумма в атомах не влезает в i64 (9223372036854775808)");
  // An array is the wrong JSON type altogether. The signed form's refusal then adds that a sign is
  // allowed for differences.
  auto typed = wire_json::from_json<RawHistoryItem>(std::string_view(R"({"txid":"t","valueSat":[]})"));
  ASSERT_FALSE(typed.has_value());
  EXPECT_NE(typed.error().detail.find("знак допустим у разностей"), std::string::npos);
  auto text = wire_json::from_json<RawHistoryItem>(
      std::string_view(R"({"txid":"t","valueSat":"9223372036854775808"})"));
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().detail,
            "сумма в атомах не помещается в целевой тип: \"9223372036854775808\"");

  // A missing value: 0 in a history row, a refused answer for an unspent output.
  EXPECT_EQ(MUST(wire_json::from_json<RawHistoryItem>(std::string_view(R"({"txid":"t"})")))
                .value_sat,
            0);
  EXPECT_FALSE(wire_json::from_json<RawUtxo>(
                   std::string_view(R"({"txid":"t","vout":0,"scriptPubKey":"00"})"))
                   .has_value());
  // Written back as the canonical text.
  RawUtxo utxo{.txid = "t", .value_sat = 7};
  // The quotes are part of the check: 7 is written as "7", although reading takes an amount bare
  // or quoted.
  EXPECT_NE(wire_json::to_json(utxo).find(R"("valueSat":"7")"), std::string::npos);
}

}  // namespace
}  // namespace messenger_onchain_pay::client
