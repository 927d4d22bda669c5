// Amounts of a payment link: the decimal coin grammar read into atoms (100,000,000 to the coin)
// and atoms written back as that decimal text. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "messenger_app/payment_uri/payment_uri_error.h"

namespace messenger_app::payment_uri {

// The whole supply, 11,025,000,000 coins: no link may ask for more.
inline constexpr uint64_t kMaxAmountAtoms = 1'102'500'000'000'000'000;

// Digits, optionally "." and one to eight more digits; leading zeros and zero allowed. BadAmount
// for any other form or an integer part beyond 64 bits, AmountBelowAtom for a ninth fraction
// digit, AmountAboveSupply above the supply.
base::Result<uint64_t, PaymentUriError> parse_amount(std::string_view text);

// "1", "1.5", "0.00000001": whole coins alone, else the fraction without trailing zeros.
std::string format_amount(uint64_t atoms);

}  // namespace messenger_app::payment_uri
