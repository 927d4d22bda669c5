/*
 * Turns two byte strings into one digit text that does not depend on their order: the pair is
 * sorted, hashed under a label, and the first 30 digest bytes become six groups of digits.
 */
#include "messenger_crypto/safety_number.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "sha256.h"

namespace messenger_crypto {

namespace {

constexpr std::string_view kSafetyNumberLabel = "tavrin-msg:v1:safety-number";
constexpr int kGroups = 6;
constexpr int kGroupBytes = 5;

}  // namespace

std::string compute_safety_number(base::ByteView a, base::ByteView b) {
  // Lexicographic order, a prefix first, so both ends hash the same bytes.
  const bool a_lower = std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
  const base::ByteView lower = a_lower ? a : b;
  const base::ByteView higher = a_lower ? b : a;
  // Without it, "ab" then "c" would hash the same as "a" then "bc".
  const uint8_t separator = 0x00;
  const auto digest =
      detail::sha256({base::as_bytes(kSafetyNumberLabel), lower, {&separator, 1}, higher});

  std::string out;
  for (int group = 0; group < kGroups; ++group) {
    uint64_t value = 0;
    for (int i = 0; i < kGroupBytes; ++i) value = value << 8 | digest[group * kGroupBytes + i];
    char digits[6];
    // Bytes 00 00 01 86 A5 give 100005, which prints as 00005.
    std::snprintf(digits, sizeof digits, "%05u", unsigned(value % 100000));
    if (group) out += ' ';
    out += digits;
  }
  return out;
}

}  // namespace messenger_crypto
