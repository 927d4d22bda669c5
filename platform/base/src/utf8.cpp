#include "base/utf8.h"

#include <cstdint>

namespace base {

namespace {

// The length of the well-formed sequence at `i`, or 0.
size_t sequence_at(std::string_view text, size_t i) {
  auto cont = [&](size_t at, uint8_t lo = 0x80, uint8_t hi = 0xBF) {
    return at < text.size() && uint8_t(text[at]) >= lo && uint8_t(text[at]) <= hi;
  };
  uint8_t b = uint8_t(text[i]);
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF && cont(i + 1)) return 2;
  if (b >= 0xE0 && b <= 0xEF && cont(i + 1, b == 0xE0 ? 0xA0 : 0x80, b == 0xED ? 0x9F : 0xBF) &&
      cont(i + 2))
    return 3;
  if (b >= 0xF0 && b <= 0xF4 && cont(i + 1, b == 0xF0 ? 0x90 : 0x80, b == 0xF4 ? 0x8F : 0xBF) &&
      cont(i + 2) && cont(i + 3))
    return 4;
  return 0;
}

}  // namespace

bool valid_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t n = sequence_at(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t n = sequence_at(text, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += 1;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

bool blank(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t n = sequence_at(text, i);
    if (n == 0) return false;
    uint32_t cp = n == 1 ? uint8_t(text[i]) : uint8_t(text[i]) & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) cp = cp << 6 | (uint8_t(text[i + k]) & 0x3F);
    i += n;
    bool white = (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 ||
                 cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
                 cp == 0x202F || cp == 0x205F || cp == 0x3000;
    if (!white) return false;
  }
  return true;
}

}  // namespace base
