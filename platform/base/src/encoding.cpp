/*
 * Turns bytes into hex or Base64 and back, and parses signed decimal numbers. Decoding is all or
 * nothing: one bad character, a wrong length or a nonzero leftover bit refuses the whole text with
 * a DecodeError. The Base64 form picks the alphabet and the padding rule in both directions. The
 * decode tables are built from the encoder's own alphabet strings at compile time, so the two
 * cannot drift apart.
 */
#include "base/encoding.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace base {

std::string_view display(DecodeError error) {
  switch (error) {
    case DecodeError::InvalidLength: return "invalid length";
    case DecodeError::InvalidCharacter: return "invalid character";
    case DecodeError::NonCanonical: return "non-canonical encoding";
  }
  return "invalid encoding";
}

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Takes both letter cases, so text that decodes may differ from what to_hex writes for the same
// bytes.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::string_view kStandardAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

using DecodeTable = std::array<int8_t, 256>;

constexpr DecodeTable make_table(std::string_view alphabet) {
  DecodeTable table{};
  // 0 is the value of the alphabet's first character, so characters outside the alphabet need -1.
  for (auto& v : table) v = -1;
  for (size_t i = 0; i < alphabet.size(); ++i) table[static_cast<uint8_t>(alphabet[i])] = int8_t(i);
  return table;
}

constexpr DecodeTable kStandardTable = make_table(kStandardAlphabet);
constexpr DecodeTable kUrlTable = make_table(kUrlAlphabet);

}  // namespace

std::string to_hex(ByteView bytes) {
  std::string out(bytes.size() * 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kHexDigits[bytes[i] >> 4];
    out[2 * i + 1] = kHexDigits[bytes[i] & 0x0f];
  }
  return out;
}

Result<Bytes, DecodeError> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return fail(DecodeError::InvalidLength);
  Bytes out(text.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    int hi = hex_value(text[2 * i]);
    int lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return fail(DecodeError::InvalidCharacter);
    out[i] = uint8_t(hi << 4 | lo);
  }
  return out;
}

std::string to_base64(ByteView bytes, Base64 form) {
  const std::string_view alphabet = form == Base64::UrlUnpadded ? kUrlAlphabet : kStandardAlphabet;
  // StandardAnyPadding is written without padding; it only makes a difference when decoding.
  const bool pad = form == Base64::Standard;
  std::string out;
  // Four characters for each started group of 3 bytes: 4 bytes reserve 8, an upper bound for the
  // unpadded forms.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t group = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
    out += alphabet[group >> 18 & 63];
    out += alphabet[group >> 12 & 63];
    out += alphabet[group >> 6 & 63];
    out += alphabet[group & 63];
  }
  const size_t rest = bytes.size() - i;
  // One byte needs two digits, the second ending in four zero bits: 0x4D gives "TQ", or "TQ=="
  // with padding.
  if (rest == 1) {
    uint32_t group = uint32_t(bytes[i]) << 16;
    out += alphabet[group >> 18 & 63];
    out += alphabet[group >> 12 & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    uint32_t group = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8;
    out += alphabet[group >> 18 & 63];
    out += alphabet[group >> 12 & 63];
    out += alphabet[group >> 6 & 63];
    if (pad) out += '=';
  }
  return out;
}

Result<Bytes, DecodeError> from_base64(std::string_view text, Base64 form) {
  const DecodeTable& table = form == Base64::UrlUnpadded ? kUrlTable : kStandardTable;

  // At most two '=' are counted. A third stays in the text, where it is a character outside the
  // alphabet.
  size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  const bool padded_form = form == Base64::Standard;
  const bool padding_allowed = padded_form || form == Base64::StandardAnyPadding;
  if (padding > 0 && !padding_allowed) return fail(DecodeError::NonCanonical);
  // StandardAnyPadding may leave the padding out, but text that has some must come in whole groups
  // of four, as Standard text must.
  const bool whole_groups = padded_form || padding > 0;
  if (whole_groups && text.size() % 4 != 0) return fail(DecodeError::InvalidLength);
  text.remove_suffix(padding);
  // A final group has 2 or 3 digits; 1 is never valid.
  if (text.size() % 4 == 1) return fail(DecodeError::InvalidLength);
  if (whole_groups && padding != (4 - text.size() % 4) % 4) return fail(DecodeError::NonCanonical);

  Bytes out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = table[static_cast<uint8_t>(c)];
    if (v < 0) return fail(DecodeError::InvalidCharacter);
    // acc holds the bits not yet written out, fewer than 8 between turns. For "TWE" the digits are
    // 19, 22 and 4: after the second, 12 bits give 0x4D and leave 4 bits holding 6; after the
    // third, 10 bits give 0x61 and leave 2 zero bits.
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(uint8_t(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  // Without this, several texts would decode to the same bytes: "TR" would give 0x4D just as "TQ"
  // does.
  if (acc != 0) return fail(DecodeError::NonCanonical);
  return out;
}

std::optional<int64_t> parse_signed_decimal(std::string_view text) {
  std::string_view digits = text;
  // Takes off one sign at most, so "+-5" fails the digit check and a lone sign leaves nothing to
  // parse.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // from_chars takes a "-" but no "+".
  if (text.front() == '+') text.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone can still overflow: 9223372036854775808 is refused, but with a minus sign it is
  // the smallest int64_t and is accepted.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace base
