/*
 * Appends JSON text for integers, strings and byte arrays to the end of out_, keeping what is
 * already there. Strings are copied in runs that stop only at bytes needing an escape or a UTF-8
 * check. Byte arrays take worst-case room first, are filled from a table built at compile time,
 * and are then cut to the length written.
 */
#include "json/writer.h"

#include <array>
#include <charconv>
#include <cstring>

#include "utf8.h"

namespace wire_json {

namespace {

// "0," … "255,": each byte value with its trailing comma, and the length of that text.
struct ByteText {
  char text[4];
  uint8_t size;
};

constexpr std::array<ByteText, 256> make_byte_texts() {
  std::array<ByteText, 256> table{};
  for (unsigned v = 0; v < 256; ++v) {
    ByteText& t = table[v];
    uint8_t n = 0;
    // 7 becomes "7," with size 2; 255 becomes "255," with size 4, which fills text and leaves no
    // terminator.
    if (v >= 100) t.text[n++] = char('0' + v / 100);
    if (v >= 10) t.text[n++] = char('0' + v / 10 % 10);
    t.text[n++] = char('0' + v % 10);
    t.text[n++] = ',';
    t.size = n;
  }
  return table;
}

constexpr std::array<ByteText, 256> kByteTexts = make_byte_texts();

}  // namespace

void Writer::unsigned_integer(uint64_t value) {
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  out_.append(buf, end);
}

void Writer::signed_integer(int64_t value) {
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  out_.append(buf, end);
}

void Writer::string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out_ += '"';
  size_t i = 0;
  while (i < text.size()) {
    size_t run = i;
    while (i < text.size()) {
      uint8_t c = uint8_t(text[i]);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++i;
    }
    out_.append(text.data() + run, i - run);
    if (i >= text.size()) break;
    uint8_t c = uint8_t(text[i]);
    if (c >= 0x80) {
      size_t n = detail::utf8_sequence(text.substr(i));
      if (n == 0) {
        // U+FFFD stands in for one bad byte and checking resumes at the next, so C0 80 yields two
        // of them.
        out_ += "\xEF\xBF\xBD";
        ++i;
      } else {
        out_.append(text.data() + i, n);
        i += n;
      }
      continue;
    }
    out_ += '\\';
    switch (c) {
      case '"':
        out_ += '"';
        break;
      case '\\':
        out_ += '\\';
        break;
      case '\b':
        out_ += 'b';
        break;
      case '\t':
        out_ += 't';
        break;
      case '\n':
        out_ += 'n';
        break;
      case '\f':
        out_ += 'f';
        break;
      case '\r':
        out_ += 'r';
        break;
      default:
        out_ += "u00";
        out_ += kHex[c >> 4];
        out_ += kHex[c & 0x0F];
    }
    ++i;
  }
  out_ += '"';
}

void Writer::byte_array(base::ByteView bytes) {
  size_t at = out_.size();
  // Two brackets plus four characters per byte, so the fixed 4-byte copy below stays in bounds
  // even for the last element.
  out_.resize(at + 2 + 4 * bytes.size());
  char* p = out_.data() + at;
  *p++ = '[';
  for (uint8_t b : bytes) {
    const ByteText& t = kByteTexts[b];
    std::memcpy(p, t.text, 4);  // always 4 bytes; only t.size of them count
    p += t.size;
  }
  // An empty array has no comma, and stepping back would overwrite the opening bracket.
  if (!bytes.empty()) --p;  // the last comma
  *p++ = ']';
  out_.resize(size_t(p - out_.data()));
}

}  // namespace wire_json
