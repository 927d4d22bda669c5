/*
 * Puts text in double quotes and escapes quotes, backslashes and ASCII control characters; bytes
 * from 0x80 up pass unchanged.
 */
#include "base/debug_text.h"

namespace base {

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the test for control
    // characters below.
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u{";
          if (byte >= 0x10) out += kHex[byte >> 4];
          out += kHex[byte & 0xF];
          out += "}";
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

}  // namespace base
