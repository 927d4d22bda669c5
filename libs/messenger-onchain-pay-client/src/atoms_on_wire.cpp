/*
 * Reads amounts in atoms from JSON, given as a decimal text or as an integer, and writes them back
 * as text. Both read_atoms overloads pass a text rule and an integer rule to read_form, which
 * picks one by the next token and turns a refusal into an InvalidValue error naming the offending
 * value. The signed text rule strips a minus sign and leaves the digits to the unsigned one. A
 * refused amount leaves the caller's variable unchanged.
 */
#include "messenger_onchain_pay/client/atoms_on_wire.h"

#include <charconv>
#include <limits>
#include <string>

#include "base/debug_text.h"
#include "base/placeholder.h"
#include "messenger_gateway_client/amount.h"

namespace messenger_onchain_pay::client {
namespace {

using wire_json::JsonError;
using wire_json::JsonErrorKind;

// 9223372036854775807 held unsigned, so that magnitudes are compared before any conversion to
// int64_t.
constexpr uint64_t kSignedMax = uint64_t(std::numeric_limits<int64_t>::max());

// In these three templates "{}" is replaced by the number's text from the answer.
constexpr std::string_view kNegativeText = "сумма в атомах отрицательна ({})";
constexpr std::string_view kBeyondI64Text = "сумма в атомах не влезает в i64 ({})";
constexpr std::string_view kFractionText =
    "сумма в атомах пришла ДРОБНЫМ числом ({}); атомы целые";
// The two kExpected texts say what was wanted when the value is neither a text nor a number.
constexpr std::string_view kExpectedUnsigned =
    "сумму в атомах десятичной строкой, например \"150000000\"";
constexpr std::string_view kExpectedSigned =
    "сумму в атомах десятичной строкой, знак допустим у разностей";

// True only when the whole run of digits was consumed and fits: 18446744073709551615 passes,
// 18446744073709551616 is out of range, and an empty run fails.
bool fits_u64(std::string_view digits, uint64_t& out) {
  auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  return parsed.ec == std::errc() && parsed.ptr == digits.data() + digits.size();
}

// The text rule or the integer rule of one form; `integer` judges a JSON integer that fits in
// 64 bits by magnitude and sign and answers the refusal template, if any.
template <class T, class TextRule, class IntegerRule>
base::Result<void, JsonError> read_form(wire_json::Reader& r, T& atoms, TextRule text_rule,
                                        IntegerRule integer_rule, std::string_view expected) {
  auto refuse = [&](std::string text) {
    return base::fail(r.error(JsonErrorKind::InvalidValue, std::move(text)));
  };
  switch (r.peek()) {
    case wire_json::Token::String: {
      std::string text;
      TRY(r.read_string(text));
      auto value = text_rule(text);
      if (!value) return refuse(std::string(display(value.error())) + ": " + base::debug_quoted(text));
      atoms = *value;
      return base::ok();
    }
    case wire_json::Token::Number: {
      auto number = TRY(r.read_number());
      uint64_t magnitude = 0;
      // Integers beyond 64 bits are held as doubles by JSON readers: a fraction like any other.
      if (!number.integral || !fits_u64(number.digits, magnitude))
        return refuse(base::with_value(kFractionText, number.text));
      // The rule stores the amount itself when it accepts; an empty view means there is no
      // refusal.
      std::string_view refusal = integer_rule(magnitude, number.negative, atoms);
      if (!refusal.empty()) return refuse(base::with_value(refusal, number.text));
      return base::ok();
    }
    default:
      return base::fail(r.unexpected(expected));
  }
}

}  // namespace

std::string_view display(AtomsWireError error) {
  switch (error) {
    case AtomsWireError::Empty:
      return "поле суммы в атомах пусто (ноль пишется как \"0\")";
    case AtomsWireError::NotDecimal:
      return "сумма в атомах обязана быть десятичной строкой из цифр, без знака и пробелов";
    case AtomsWireError::OutOfRange:
      return "сумма в атомах не помещается в целевой тип";
    case AtomsWireError::NotCanonical:
      return "сумма в атомах записана неканонически (ведущие нули); одно число — одно написание";
  }
  return "сумма в атомах не разобрана";
}

// Translates each refusal one to one; the last line only serves a value outside the listed
// enumerators.
base::Result<uint64_t, AtomsWireError> atoms_from_decimal_str(std::string_view text) {
  // The chain gateways' rule for amounts, with this client's codes and texts.
  auto value = messenger_gateway_client::sat_from_decimal_str(text);
  if (value) return *value;
  switch (value.error()) {
    case messenger_gateway_client::SatWireError::Empty:
      return base::fail(AtomsWireError::Empty);
    case messenger_gateway_client::SatWireError::NotDecimal:
      return base::fail(AtomsWireError::NotDecimal);
    case messenger_gateway_client::SatWireError::Overflow:
      return base::fail(AtomsWireError::OutOfRange);
    case messenger_gateway_client::SatWireError::LeadingZero:
      return base::fail(AtomsWireError::NotCanonical);
  }
  return base::fail(AtomsWireError::NotDecimal);
}

// "-5" loses its sign, is read as 5 and is negated at the end.
base::Result<int64_t, AtomsWireError> signed_atoms_from_decimal_str(std::string_view text) {
  bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  uint64_t magnitude = TRY(atoms_from_decimal_str(text));
  // "-0" is refused because zero would otherwise have two spellings.
  if (negative && magnitude == 0) return base::fail(AtomsWireError::NotCanonical);
  // With the magnitude held to kSignedMax, neither the conversion nor the negation below can
  // overflow.
  if (magnitude > kSignedMax) return base::fail(AtomsWireError::OutOfRange);
  return negative ? -int64_t(magnitude) : int64_t(magnitude);
}

base::Result<void, JsonError> read_atoms(wire_json::Reader& r, uint64_t& atoms) {
  return read_form(
      r, atoms, atoms_from_decimal_str,
      [](uint64_t magnitude, bool negative, uint64_t& out) -> std::string_view {
        // A minus before zero does no harm to an unsigned amount, so the integer -0 is stored as
        // 0.
        if (negative && magnitude != 0) return kNegativeText;
        out = magnitude;
        return {};
      },
      kExpectedUnsigned);
}

base::Result<void, JsonError> read_atoms(wire_json::Reader& r, int64_t& atoms) {
  return read_form(
      r, atoms, signed_atoms_from_decimal_str,
      [](uint64_t magnitude, bool negative, int64_t& out) -> std::string_view {
        if (negative) {
          // The negative side of int64_t reaches one further than the positive, down to
          // -9223372036854775808.
          if (magnitude > kSignedMax + 1) return kBeyondI64Text;
          // Subtracting while unsigned wraps by definition: 5 becomes 2^64 - 5, which converts to
          // -5. Negating after the conversion would overflow for the lowest value.
          out = int64_t(0 - magnitude);
        } else {
          if (magnitude > kSignedMax) return kBeyondI64Text;
          out = int64_t(magnitude);
        }
        return {};
      },
      kExpectedSigned);
}

template <class T>
void AtomsOnWire<T>::write(wire_json::Writer& w, T atoms) {
  w.string(std::to_string(atoms));
}

// The template's body is in this source file, so other files can link write only for the two types
// instantiated here.
template struct AtomsOnWire<uint64_t>;
template struct AtomsOnWire<int64_t>;

}  // namespace messenger_onchain_pay::client
