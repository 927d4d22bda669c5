// UTF-8 sequence check shared by the reader and the writer. Pure function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace wire_json::detail {

// Length of the well-formed UTF-8 sequence at the start of `s` (first byte >= 0x80), or 0 for
// an invalid, overlong, surrogate or out-of-range sequence.
inline size_t utf8_sequence(std::string_view s) {
  auto at = [&](size_t i) { return i < s.size() ? uint8_t(s[i]) : uint8_t(0); };
  auto cont = [](uint8_t b, uint8_t lo = 0x80, uint8_t hi = 0xBF) { return b >= lo && b <= hi; };
  uint8_t b0 = at(0);
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(at(1)) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    uint8_t lo = b0 == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
    uint8_t hi = b0 == 0xED ? 0x9F : 0xBF;  // no surrogates
    return cont(at(1), lo, hi) && cont(at(2)) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    uint8_t lo = b0 == 0xF0 ? 0x90 : 0x80;
    uint8_t hi = b0 == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    return cont(at(1), lo, hi) && cont(at(2)) && cont(at(3)) ? 4 : 0;
  }
  return 0;
}

}  // namespace wire_json::detail
