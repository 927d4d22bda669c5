/*
 * Converts between decimal coin text and whole atoms using integers only, so no rounding occurs.
 * Parsing splits the text at the dot, pads the fraction to eight digits and adds both halves;
 * formatting reverses this and drops trailing zeros.
 */
#include "messenger_app/payment_uri/amount.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "messenger_registration/registration.h"

namespace messenger_app::payment_uri {
namespace {

using Kind = PaymentUriError::Kind;
using messenger_registration::kAtomsPerCoin;

constexpr size_t kFractionDigits = 8;

PaymentUriError bad_amount(std::string_view text) {
  return {.kind = Kind::BadAmount, .detail = std::string(text)};
}

// Digits only (checked by the caller) as an unsigned 64-bit number; nothing when it overflows.
std::optional<uint64_t> decimal(std::string_view digits) {
  uint64_t value = 0;
  for (char c : digits) {
    uint64_t digit = uint64_t(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. With
    // 1844674407370955161 read so far, a next digit 5 still fits and a 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

base::Result<uint64_t, PaymentUriError> parse_amount(std::string_view text) {
  if (text.empty() ||
      !std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || c == '.'; }))
    return base::fail(bad_amount(text));
  std::string_view whole = text;
  std::string fraction;
  if (size_t dot = text.find('.'); dot != std::string_view::npos) {
    whole = text.substr(0, dot);
    std::string_view after = text.substr(dot + 1);
    // Both sides of the dot need digits: ".5", "5." and "1.2.3" are refused.
    if (whole.empty() || after.empty() || after.find('.') != std::string_view::npos)
      return base::fail(bad_amount(text));
    if (after.size() > kFractionDigits)
      return base::fail(PaymentUriError{.kind = Kind::AmountBelowAtom});
    fraction = std::string(after);
  }
  auto coins = decimal(whole);
  if (!coins) return base::fail(bad_amount(text));
  // Padding makes the fraction a count of atoms: in "1.5" the "5" becomes "50000000", and the
  // total is 150,000,000.
  fraction.resize(kFractionDigits, '0');
  uint64_t atoms_of_fraction = *decimal(fraction);
  // More whole coins than the supply holds is refused before the product could overflow.
  if (*coins > kMaxAmountAtoms / kAtomsPerCoin)
    return base::fail(PaymentUriError{.kind = Kind::AmountAboveSupply});
  uint64_t atoms = *coins * kAtomsPerCoin + atoms_of_fraction;
  // Catches a fraction on top of the full supply: "11025000000.00000001" passes the coin check and
  // is one atom too many.
  if (atoms > kMaxAmountAtoms) return base::fail(PaymentUriError{.kind = Kind::AmountAboveSupply});
  return atoms;
}

std::string format_amount(uint64_t atoms) {
  std::string text = std::to_string(atoms / kAtomsPerCoin);
  uint64_t rest = atoms % kAtomsPerCoin;
  if (rest == 0) return text;
  std::string digits = std::to_string(rest);
  // Restores the leading zeros that to_string leaves out: a rest of 1 becomes "00000001". Since
  // the rest is not zero, the erase below always finds a digit to keep.
  digits.insert(0, kFractionDigits - digits.size(), '0');
  digits.erase(digits.find_last_not_of('0') + 1);
  return text + "." + digits;
}

}  // namespace messenger_app::payment_uri
