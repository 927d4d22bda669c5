/*
 * Matches text against one compact spelling of JSON: no whitespace, no escapes, no leading zeros,
 * no -0. The methods match at at_, move it past what they took and answer with a bool. quoted and
 * member_key put at_ back when they fail; the others may leave it inside a failed token, so a
 * caller that wants another try must keep its own position.
 */
#include "json/canonical.h"

namespace wire_json::detail {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool CanonicalScanner::take(std::string_view literal) {
  if (text_.substr(at_, literal.size()) != literal) return false;
  at_ += literal.size();
  return true;
}

bool CanonicalScanner::plain(std::string_view name) {
  for (char c : name) {
    // Where char is signed, bytes from 0x80 up are negative and fall to the first test; where it
    // is unsigned, the last range test catches them.
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return false;
  }
  return true;
}

bool CanonicalScanner::quoted(std::string_view name) {
  size_t start = at_;
  if (plain(name) && take('"') && take(name) && take('"')) return true;
  at_ = start;
  return false;
}

bool CanonicalScanner::member_key(std::string_view key, bool first) {
  size_t start = at_;
  if ((first || take(',')) && quoted(key) && take(':')) return true;
  at_ = start;
  return false;
}

bool CanonicalScanner::digits(uint64_t& value) {
  if (at_ >= text_.size() || !is_digit(text_[at_])) return false;
  if (text_[at_] == '0') {
    ++at_;
    value = 0;
    // A zero must stand alone: 07 is refused, though at_ has already passed the 0.
    return at_ >= text_.size() || !is_digit(text_[at_]);
  }
  value = 0;
  while (at_ < text_.size() && is_digit(text_[at_])) {
    if (__builtin_mul_overflow(value, 10, &value) ||
        __builtin_add_overflow(value, uint64_t(text_[at_] - '0'), &value)) {
      return false;
    }
    ++at_;
  }
  return true;
}

bool CanonicalScanner::unsigned_integer(uint64_t max) {
  uint64_t value = 0;
  return digits(value) && value <= max;
}

bool CanonicalScanner::signed_integer(int64_t min, int64_t max) {
  uint64_t value = 0;
  if (take('-')) {
    // The magnitude of `min`, which -min would overflow for the smallest int64.
    uint64_t limit = uint64_t(-(min + 1)) + 1;
    // For min -128 the limit is 127 + 1 = 128, so -128 passes and -129 does not; -0 is refused.
    return min < 0 && digits(value) && value != 0 && value <= limit;
  }
  // max must not be negative, or the cast would turn it into a huge bound.
  return digits(value) && value <= uint64_t(max);
}

bool CanonicalScanner::plain_string() {
  if (!take('"')) return false;
  while (at_ < text_.size()) {
    char c = text_[at_++];
    if (c == '"') return true;
    if (c < 0x20 || c > 0x7E || c == '\\') return false;
  }
  return false;
}

bool CanonicalScanner::byte_array(std::optional<size_t> count) {
  if (!take('[')) return false;
  size_t taken = 0;
  if (!take(']')) {
    // Each element: one to three digits, no leading zero, at most 255, then ',' or ']'. Byte
    // arrays are most of an envelope's text, so this loop does not go through digits().
    const char* p = text_.data() + at_;
    const char* const end = text_.data() + text_.size();
    while (true) {
      if (p == end || !is_digit(*p)) return false;
      unsigned value = unsigned(*p++ - '0');
      if (value != 0) {
        for (int more = 0; more < 2 && p != end && is_digit(*p); ++more) {
          value = value * 10 + unsigned(*p++ - '0');
        }
      }
      // Three digits reach at most 999, so value cannot overflow; a fourth digit fails below as
      // neither ',' nor ']'.
      if (value > 255 || p == end) return false;
      ++taken;
      char c = *p++;
      if (c == ']') break;
      if (c != ',') return false;
    }
    at_ = size_t(p - text_.data());
  }
  return !count || taken == *count;
}

}  // namespace wire_json::detail
