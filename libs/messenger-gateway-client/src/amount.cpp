/*
 * Reads amounts in atoms from the gateway's JSON into uint64_t and words the refusals. read_sat
 * branches on the kind of the next token: a string goes through the strict parser
 * sat_from_decimal_str, an unsigned integer is taken only if the caller allows JSON integers, and
 * any other token is an error. A refused string is reported with the parser's error text from
 * display and the quoted input. The caller's amount is written only on success.
 */
#include "messenger_gateway_client/amount.h"

#include <charconv>
#include <limits>
#include <string>

#include "base/debug_text.h"
#include "base/placeholder.h"

namespace messenger_gateway_client {
namespace {

using wire_json::JsonError;
using wire_json::JsonErrorKind;

constexpr std::string_view kJsonIntegerText =
    "сумма в атомах пришла JSON-числом ({}); контракт шлюза требует десятичную строку — число "
    "теряет точность выше 2^53 у клиентов, читающих его как double";
constexpr std::string_view kNegativeText = "сумма в атомах отрицательна ({})";
constexpr std::string_view kFractionText =
    "сумма в атомах пришла ДРОБНЫМ числом ({}); атомы целые, а дробное поле суммы снято с "
    "провода шлюза (GW-AMOUNT-FLOAT-FIELDS-REMOVED-V030-001)";
constexpr std::string_view kExpected =
    "сумму в атомах десятичной строкой, например \"105000000000000000\"";

// The shortest plain decimal that reads back as the same double: 5.0 is "5", 1e3 is "1000".
std::string shortest_fixed(std::string_view number) {
  // Used only to word a refusal, so rounding to a double here never reaches an accepted amount.
  double value = 0;
  auto parsed = std::from_chars(number.data(), number.data() + number.size(), value);
  if (parsed.ec != std::errc()) return std::string(number);  // beyond double: as written
  // Fixed notation has no exponent, so extreme doubles get long: about 309 digits at the top of
  // the range, and about 330 characters near the smallest value.
  char buffer[400];
  auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (written.ec != std::errc()) return std::string(number);
  return std::string(buffer, written.ptr);
}

// The end pointer is compared too, because from_chars stops quietly at the first character that is
// not a digit. `out` means something only when the result is true.
bool fits_u64(std::string_view digits, uint64_t& out) {
  auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  return parsed.ec == std::errc() && parsed.ptr == digits.data() + digits.size();
}

}  // namespace

std::string_view display(SatWireError error) {
  switch (error) {
    case SatWireError::Empty:
      return "поле суммы в атомах пусто (ноль пишется как \"0\")";
    case SatWireError::NotDecimal:
      return "сумма в атомах обязана быть десятичной строкой из цифр, без знака и пробелов";
    case SatWireError::Overflow:
      return "сумма в атомах не помещается в 64 бита";
    case SatWireError::LeadingZero:
      return "сумма в атомах записана неканонически (ведущие нули); одно число — одно написание";
  }
  return "сумма в атомах не разобрана";
}

std::string_view debug(SatWireError error) {
  switch (error) {
    case SatWireError::Empty:
      return "Empty";
    case SatWireError::NotDecimal:
      return "NotDecimal";
    case SatWireError::Overflow:
      return "Overflow";
    case SatWireError::LeadingZero:
      return "LeadingZero";
  }
  return "Unknown";
}

base::Result<uint64_t, SatWireError> sat_from_decimal_str(std::string_view text) {
  if (text.empty()) return base::fail(SatWireError::Empty);
  for (char c : text) {
    if (c < '0' || c > '9') return base::fail(SatWireError::NotDecimal);
  }
  // Runs after the digit check, so "0x" is NotDecimal while "007" is LeadingZero; a lone "0"
  // passes.
  if (text.size() > 1 && text[0] == '0') return base::fail(SatWireError::LeadingZero);
  // The largest accepted text is "18446744073709551615". With a final 6 instead,
  // 1844674407370955161 * 10 still fits and adding the 6 overflows.
  uint64_t value = 0;
  for (char c : text) {
    if (__builtin_mul_overflow(value, uint64_t{10}, &value) ||
        __builtin_add_overflow(value, uint64_t(c - '0'), &value))
      return base::fail(SatWireError::Overflow);
  }
  return value;
}

base::Result<void, JsonError> read_sat(wire_json::Reader& r, uint64_t& amount,
                                       bool accepts_json_integer) {
  auto refuse = [&](std::string text) {
    return base::fail(r.error(JsonErrorKind::InvalidValue, std::move(text)));
  };
  switch (r.peek()) {
    case wire_json::Token::String: {
      std::string text;
      TRY(r.read_string(text));
      auto value = sat_from_decimal_str(text);
      if (!value) {
        return refuse(std::string(display(value.error())) + ": " + base::debug_quoted(text));
      }
      amount = *value;
      return base::ok();
    }
    case wire_json::Token::Number: {
      auto number = TRY(r.read_number());
      uint64_t value = 0;
      if (number.integral && !number.negative && fits_u64(number.digits, value)) {
        // A well-formed integer gets its own text, apart from the fraction one, when this field
        // must be a string.
        if (!accepts_json_integer) return refuse(base::with_value(kJsonIntegerText, number.text));
        amount = value;
        return base::ok();
      }
      // An integer within i64 is negative here; anything else a JSON reader holds as a double.
      if (number.integral && number.negative && fits_u64(number.digits, value) &&
          value <= uint64_t(std::numeric_limits<int64_t>::max()) + 1)
        return refuse(base::with_value(kNegativeText, number.text));
      // Whole numbers too large for 64 bits end here as well, such as 18446744073709551616, not
      // only those with a fraction.
      return refuse(base::with_value(kFractionText, shortest_fixed(number.text)));
    }
    default:
      return base::fail(r.unexpected(kExpected));
  }
}

}  // namespace messenger_gateway_client
