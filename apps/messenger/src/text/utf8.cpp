/*
 * Checks UTF-8 in one forward pass, where the lead byte fixes the sequence length and the range
 * allowed for its second byte.
 */
#include "utf8.h"

#include <cstdint>

namespace messenger_app::text {

bool valid_utf8(std::string_view text) {
  size_t i = 0;
  // The bounds test comes first, so a sequence cut off by the end, such as E2 82, fails without
  // reading past it.
  auto cont = [&](size_t at, uint8_t lo = 0x80, uint8_t hi = 0xBF) {
    return at < text.size() && uint8_t(text[at]) >= lo && uint8_t(text[at]) <= hi;
  };
  while (i < text.size()) {
    uint8_t b = uint8_t(text[i]);
    if (b < 0x80) {
      i += 1;
    } else if (b >= 0xC2 && b <= 0xDF && cont(i + 1)) {
      i += 2;
    } else if (b >= 0xE0 && b <= 0xEF &&
               cont(i + 1, b == 0xE0 ? 0xA0 : 0x80, b == 0xED ? 0x9F : 0xBF) && cont(i + 2)) {
      i += 3;
    } else if (b >= 0xF0 && b <= 0xF4 &&
               cont(i + 1, b == 0xF0 ? 0x90 : 0x80, b == 0xF4 ? 0x8F : 0xBF) && cont(i + 2) &&
               cont(i + 3)) {
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace messenger_app::text
