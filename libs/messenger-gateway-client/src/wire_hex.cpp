/*
 * Converts hashes and bytes to and from hex text, compares hex, and percent-encodes text. Display
 * hex is the internal byte order reversed, and the parsers answer bad input with an empty
 * optional.
 */
#include "messenger_gateway_client/wire_hex.h"

#include <algorithm>

#include "base/encoding.h"
#include "base/utf8.h"

namespace messenger_gateway_client {

std::string display_hex(const Hash32& internal) {
  Hash32 reversed = internal;
  std::reverse(reversed.begin(), reversed.end());
  return base::to_hex(reversed);
}

std::optional<Hash32> rev32(std::string_view display) {
  auto bytes = fixed_hex<32>(display);
  if (bytes) std::reverse(bytes->begin(), bytes->end());
  return bytes;
}

std::optional<base::Bytes> unhex(std::string_view text) {
  auto bytes = base::from_hex(text);
  if (!bytes) return std::nullopt;
  return std::move(bytes).value();
}

bool is_hex64(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// Ignores letter case but does not check for hex digits: "0A" equals "0a", while "a" and "0a"
// differ by length.
bool same_hex(std::string_view a, std::string_view b) {
  return a.size() == b.size() && base::ascii_lower(a) == base::ascii_lower(b);
}

std::string urlencode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Where char is signed, a byte from 0x80 up would shift to a negative index into kHex. As
    // unsigned, '/' (0x2F) gives "%2F".
    auto byte = static_cast<unsigned char>(c);
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

}  // namespace messenger_gateway_client
