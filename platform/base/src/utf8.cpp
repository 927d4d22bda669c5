/*
 * Checks, repairs, trims, counts and cuts UTF-8 text held as plain bytes. Validation, repair and
 * the white space tests all rest on sequence_at, so they agree on what is well-formed. Counting
 * and cutting only tell continuation bytes from others, and so expect text that is already valid.
 */
#include "base/utf8.h"

#include <cstdint>

namespace base {

namespace {

// The length of the well-formed sequence at `i`, or 0.
size_t sequence_at(std::string_view text, size_t i) {
  // False past the end too, so a sequence cut off by the end of the text is not well-formed.
  auto cont = [&](size_t at, uint8_t lo = 0x80, uint8_t hi = 0xBF) {
    return at < text.size() && uint8_t(text[at]) >= lo && uint8_t(text[at]) <= hi;
  };
  uint8_t b = uint8_t(text[i]);
  if (b < 0x80) return 1;
  // 0xC0 and 0xC1 could only start overlong forms of ASCII.
  if (b >= 0xC2 && b <= 0xDF && cont(i + 1)) return 2;
  // The second byte has a narrower range after 0xE0, which shuts out overlong forms, and after
  // 0xED, which shuts out surrogates.
  if (b >= 0xE0 && b <= 0xEF && cont(i + 1, b == 0xE0 ? 0xA0 : 0x80, b == 0xED ? 0x9F : 0xBF) &&
      cont(i + 2))
    return 3;
  // Below 0x90 after 0xF0 would be overlong; above 0x8F after 0xF4 would pass U+10FFFF.
  if (b >= 0xF0 && b <= 0xF4 && cont(i + 1, b == 0xF0 ? 0x90 : 0x80, b == 0xF4 ? 0x8F : 0xBF) &&
      cont(i + 2) && cont(i + 3))
    return 4;
  return 0;
}

bool is_white_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// The length of the white space character at `i`, or 0 for anything else (the end included).
size_t white_space_at(std::string_view text, size_t i) {
  if (i >= text.size()) return 0;
  size_t n = sequence_at(text, i);
  if (n == 0) return 0;
  // The mask keeps the lead byte's own bits. For E3 80 80, n is 3 and 0x7F >> 3 is 0x0F, which
  // leaves 3; the two steps below make it 0x3000.
  uint32_t cp = n == 1 ? uint8_t(text[i]) : uint8_t(text[i]) & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) cp = cp << 6 | (uint8_t(text[i + k]) & 0x3F);
  return is_white_space(cp) ? n : 0;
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
      // Skips one byte only, so the cut-off sequence E2 82 gives two replacement characters.
      i += 1;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

bool blank(std::string_view text) { return valid_utf8(text) && trim_start(text).empty(); }

std::string_view trim_start(std::string_view text) {
  size_t i = 0;
  while (size_t n = white_space_at(text, i)) i += n;
  return text.substr(i);
}

std::string_view trim(std::string_view text) {
  text = trim_start(text);
  size_t end = text.size();
  // A white space character is at most 3 bytes long; each candidate length is checked forwards.
  for (bool trimmed = true; trimmed;) {
    trimmed = false;
    for (size_t n = 1; n <= 3 && n <= end; ++n) {
      // The lengths must be equal for the character to reach the end: in " ab" the space is found
      // at n = 3 but is 1 byte long, so it stays.
      if (white_space_at(text, end - n) == n) {
        end -= n;
        trimmed = true;
        break;
      }
    }
  }
  return text.substr(0, end);
}

size_t char_count(std::string_view text) {
  size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

std::string first_chars(std::string_view text, size_t count) {
  size_t end = 0;
  // Stops at the start of the character after the last one wanted, so that one keeps its
  // continuation bytes.
  for (size_t seen = 0; end < text.size(); ++end) {
    // A character starts at every byte that is not a continuation byte.
    if ((uint8_t(text[end]) & 0xc0) != 0x80 && seen++ == count) break;
  }
  return std::string(text.substr(0, end));
}

std::string last_chars(std::string_view text, size_t count) {
  size_t start = text.size();
  // A character counts only once its first byte is reached, so the cut never falls inside one.
  for (size_t seen = 0; start > 0 && seen < count;) {
    --start;
    if ((uint8_t(text[start]) & 0xc0) != 0x80) ++seen;
  }
  return std::string(text.substr(start));
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace base
