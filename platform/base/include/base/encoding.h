// Text encodings of byte strings: lower-case hex and the three base64 forms in use; and
// signed decimal integers.
// Decoders accept only canonical text (no stray characters, no non-zero trailing bits).
// Free functions; any thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"

namespace base {

enum class DecodeError {
  InvalidLength,     // not a whole number of digits or groups
  InvalidCharacter,  // a character outside the alphabet
  NonCanonical,      // padding where none belongs, or trailing bits that are not zero
};

std::string_view display(DecodeError error);

// Lower-case hex.
std::string to_hex(ByteView bytes);
// Accepts upper- and lower-case digits.
Result<Bytes, DecodeError> from_hex(std::string_view text);
// Decodes exactly N bytes into a fixed array.
template <size_t N>
Result<std::array<uint8_t, N>, DecodeError> from_hex_fixed(std::string_view text) {
  if (text.size() != 2 * N) return fail(DecodeError::InvalidLength);
  auto bytes = TRY(from_hex(text));
  std::array<uint8_t, N> out{};
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

enum class Base64 {
  Standard,          // "+/" with "=" padding; the decoder requires the padding
  StandardUnpadded,  // "+/" without padding; the decoder refuses padding
  StandardAnyPadding,// encoder writes no padding; the decoder accepts it present or absent
  UrlUnpadded,       // "-_" without padding, for links
};

std::string to_base64(ByteView bytes, Base64 form = Base64::Standard);
Result<Bytes, DecodeError> from_base64(std::string_view text, Base64 form = Base64::Standard);

// An optional "+" or "-" followed by at least one digit and nothing else, within int64.
std::optional<int64_t> parse_signed_decimal(std::string_view text);

}  // namespace base
