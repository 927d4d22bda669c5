/*
 * Decodes the two encodings of a payment link byte by byte, stopping at the first fault with an
 * error that carries the offending text or the reason. The output is raw bytes; whether they form
 * valid UTF-8 is not checked here.
 */
#include "messenger_app/payment_uri/link_decoding.h"

#include <optional>

namespace messenger_app::payment_uri {
namespace {

using Kind = PaymentUriError::Kind;

std::optional<uint8_t> hex_digit(char c) {
  if (c >= '0' && c <= '9') return uint8_t(c - '0');
  if (c >= 'a' && c <= 'f') return uint8_t(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return uint8_t(c - 'A' + 10);
  return std::nullopt;
}

std::optional<uint32_t> base64url_value(char c) {
  if (c >= 'A' && c <= 'Z') return uint32_t(c - 'A');
  if (c >= 'a' && c <= 'z') return uint32_t(c - 'a' + 26);
  if (c >= '0' && c <= '9') return uint32_t(c - '0' + 52);
  if (c == '-') return 62;
  if (c == '_') return 63;
  return std::nullopt;
}

// The character that starts at `i`, whole when it is a well-formed multi-byte one, so the
// refusal names what the user sees.
std::string character_at(std::string_view text, size_t i) {
  size_t end = i + 1;
  while (end < text.size() && (uint8_t(text[end]) & 0xC0) == 0x80) ++end;
  return std::string(text.substr(i, end - i));
}

}  // namespace

base::Result<base::Bytes, PaymentUriError> percent_decode(std::string_view text) {
  base::Bytes out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(uint8_t(text[i]));
      continue;
    }
    // The bounds are checked before each digit is read, so a text that ends in "%" or "%4" is
    // refused without reading past its end.
    auto high = i + 1 < text.size() ? hex_digit(text[i + 1]) : std::nullopt;
    auto low = i + 2 < text.size() ? hex_digit(text[i + 2]) : std::nullopt;
    if (!high || !low)
      return base::fail(
          PaymentUriError{.kind = Kind::BadPercentEncoding, .detail = std::string(text)});
    out.push_back(uint8_t(*high << 4 | *low));
    // Skips the two digits; the loop's own step passes the "%".
    i += 2;
  }
  return out;
}

base::Result<base::Bytes, PaymentUriError> base64url_decode(std::string_view text) {
  base::Bytes out;
  out.reserve(text.size() * 3 / 4);
  uint32_t bits = 0;
  int pending = 0;  // bits held in `bits`, fewer than 8 between symbols
  for (size_t i = 0; i < text.size(); ++i) {
    auto value = base64url_value(text[i]);
    if (!value) {
      return base::fail(
          PaymentUriError{.kind = Kind::BadMemo,
                          .detail = "«" + character_at(text, i) + "» — не символ base64url"});
    }
    // At most 6 bits wait before a symbol and 12 after it, so the 14-bit mask keeps all that are
    // pending and lets bytes already written fall away.
    bits = (bits << 6 | *value) & 0x3FFF;
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      out.push_back(uint8_t(bits >> pending));
    }
  }
  // Leftover bits must be zero, so that one byte string has no second spelling: "TQ" decodes to
  // "M" with four zero bits left, while "TR" leaves 0001 and is refused.
  if ((bits & ((1u << pending) - 1)) != 0)
    return base::fail(
        PaymentUriError{.kind = Kind::BadMemo, .detail = "хвостовые биты memo не нулевые"});
  return out;
}

}  // namespace messenger_app::payment_uri
