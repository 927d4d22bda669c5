/*
 * Moves one cursor, pos_, through the text: peek() skips whitespace and classifies by one byte,
 * then a read_ or begin_ method consumes the value. Containers are tracked by depth_ and one
 * fresh_ flag per level: enter() opens a level and next_in() closes it, and the caller must
 * consume each element before asking for the next. Keys and read_string_view() share scratch_, so
 * each such text lasts only until the next one is read. A failed read leaves pos_ where it
 * stopped, so going on needs a rewind().
 */
#include "json/reader.h"

#include <array>
#include <limits>

#include "utf8.h"

namespace wire_json {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Characters that continue a number after its integer part: a fraction or an exponent.
constexpr auto kNumberGoesOn = [] {
  std::array<bool, 256> table{};
  table['.'] = table['e'] = table['E'] = true;
  return table;
}();

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// cp must be at most 0x10FFFF and no surrogate, which scan_string sees to. U+20AC takes the
// three-byte branch: 0xE0 | 2, 0x80 | 0x02 and 0x80 | 0x2C give E2 82 AC.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | cp >> 6));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xE0 | cp >> 12));
    out.push_back(char(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | cp >> 18));
    out.push_back(char(0x80 | (cp >> 12 & 0x3F)));
    out.push_back(char(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::string_view display(Token token) {
  switch (token) {
    case Token::Null:
      return "null";
    case Token::False:
    case Token::True:
      return "a boolean";
    case Token::Number:
      return "a number";
    case Token::String:
      return "a string";
    case Token::Array:
      return "an array";
    case Token::Object:
      return "an object";
    case Token::End:
      return "the end of input";
    case Token::Invalid:
      return "an unexpected character";
  }
  return "an unexpected character";
}

void Reader::skip_whitespace() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
    ++pos_;
  }
}

Token Reader::peek() {
  skip_whitespace();
  if (pos_ >= text_.size()) return Token::End;
  // One byte decides, so "nul" counts as Null here and fails only in read_null.
  switch (text_[pos_]) {
    case 'n':
      return Token::Null;
    case 'f':
      return Token::False;
    case 't':
      return Token::True;
    case '"':
      return Token::String;
    case '[':
      return Token::Array;
    case '{':
      return Token::Object;
    case '-':
      return Token::Number;
    default:
      return is_digit(text_[pos_]) ? Token::Number : Token::Invalid;
  }
}

JsonError Reader::error(JsonErrorKind kind, std::string detail) const {
  return JsonError{kind, std::move(detail), {}, pos_};
}

JsonError Reader::unexpected(std::string_view what) {
  // peek() moves to the offending token, so the error's offset is not in the whitespace before it.
  // The end of input or a stray character there is a syntax fault; a token of another kind is a
  // wrong type.
  Token token = peek();
  auto kind = token == Token::End || token == Token::Invalid ? JsonErrorKind::Syntax
                                                             : JsonErrorKind::WrongType;
  return error(kind, "expected " + std::string(what) + ", found " + std::string(display(token)));
}

Reader::Result<void> Reader::read_null() {
  if (peek() != Token::Null) return base::fail(unexpected("null"));
  if (text_.substr(pos_, 4) != "null")
    return base::fail(error(JsonErrorKind::Syntax, "invalid literal"));
  pos_ += 4;
  return base::ok();
}

Reader::Result<bool> Reader::read_bool() {
  Token token = peek();
  if (token != Token::True && token != Token::False) return base::fail(unexpected("a boolean"));
  std::string_view literal = token == Token::True ? "true" : "false";
  if (text_.substr(pos_, literal.size()) != literal) {
    return base::fail(error(JsonErrorKind::Syntax, "invalid literal"));
  }
  pos_ += literal.size();
  return token == Token::True;
}

// Needs pos_ on a '-' or a digit, as peek() leaves it for a Number, because the first byte is read
// without a bounds check. "-12.5e3" gives digits "12", negative true and integral false, with text
// holding all seven characters.
Reader::Result<Reader::Number> Reader::scan_number() {
  size_t begin = pos_;
  Number number{{}, {}, false, true};
  if (text_[pos_] == '-') {
    number.negative = true;
    ++pos_;
  }
  size_t start = pos_;
  if (pos_ >= text_.size() || !is_digit(text_[pos_])) {
    return base::fail(error(JsonErrorKind::Syntax, "invalid number"));
  }
  if (text_[pos_] == '0') {
    ++pos_;
    if (pos_ < text_.size() && is_digit(text_[pos_])) {
      return base::fail(error(JsonErrorKind::Syntax, "number with a leading zero"));
    }
  } else {
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }
  number.digits = text_.substr(start, pos_ - start);
  auto digits_follow = [&] {
    size_t from = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    return pos_ > from;
  };
  if (pos_ < text_.size() && text_[pos_] == '.') {
    ++pos_;
    number.integral = false;
    // A point or an exponent needs at least one digit after it: "1." and "1e+" are refused.
    if (!digits_follow()) return base::fail(error(JsonErrorKind::Syntax, "invalid number"));
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    number.integral = false;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (!digits_follow()) return base::fail(error(JsonErrorKind::Syntax, "invalid number"));
  }
  number.text = text_.substr(begin, pos_ - begin);
  return number;
}

Reader::Result<Reader::Number> Reader::read_number() {
  if (peek() != Token::Number) return base::fail(unexpected("a number"));
  return scan_number();
}

namespace {

// The value of a digit string, or false when it exceeds `max`.
bool parse_magnitude(std::string_view digits, uint64_t max, uint64_t& out) {
  uint64_t value = 0;
  for (char c : digits) {
    uint64_t d = uint64_t(c - '0');
    // Tests before multiplying, so value never overflows. With max 255 and value 25, a 5 passes
    // since (255 - 5) / 10 is 25, and a 6 fails since (255 - 6) / 10 is 24. max must be at least
    // 9, or max - d could wrap.
    if (value > (max - d) / 10) return false;
    value = value * 10 + d;
  }
  out = value;
  return true;
}

}  // namespace

Reader::Result<Reader::Integer> Reader::read_integer(uint64_t positive_max, uint64_t negative_max,
                                                     std::string_view width) {
  if (peek() != Token::Number) return base::fail(unexpected(width));
  size_t start = pos_;
  auto number = TRY(scan_number());
  auto refuse = [&](JsonErrorKind kind, std::string detail) {
    JsonError e = error(kind, std::move(detail));
    // The number is already consumed, so the offset goes back to its first character.
    e.offset = start;
    return base::fail(std::move(e));
  };
  std::string text(number.text);
  if (!number.integral)
    return refuse(JsonErrorKind::WrongType, "expected " + std::string(width) + ", found " + text);
  // Comes before the range test so that -5 for an unsigned field is reported as negative.
  if (number.negative && negative_max == 0)
    return refuse(JsonErrorKind::OutOfRange,
                  "negative value for " + std::string(width) + ": " + text);
  uint64_t magnitude = 0;
  // -0 is no canonical integer; no writer produces it.
  if (!parse_magnitude(number.digits, number.negative ? negative_max : positive_max, magnitude) ||
      (number.negative && magnitude == 0)) {
    return refuse(JsonErrorKind::OutOfRange,
                  "value out of range for " + std::string(width) + ": " + text);
  }
  return Integer{magnitude, number.negative};
}

Reader::Result<uint64_t> Reader::read_unsigned(uint64_t max, std::string_view width) {
  return TRY(read_integer(max, 0, width)).magnitude;
}

Reader::Result<int64_t> Reader::read_signed(int64_t min, int64_t max, std::string_view width) {
  // min must not be above 0. Adding 1 before negating keeps the smallest int64 from overflowing;
  // for min -128 the limit is 127 + 1 = 128. A min of 0 gives limit 0, which refuses negative
  // numbers.
  Integer n = TRY(read_integer(uint64_t(max), uint64_t(-(min + 1)) + 1, width));
  if (!n.negative) return int64_t(n.magnitude);
  // Magnitude 2^63 does not fit int64_t, so one is taken off before the negation and again after
  // it. The magnitude is at least 1 here, as -0 was refused.
  return -int64_t(n.magnitude - 1) - 1;
}

// Needs pos_ on the opening quotation mark. With out null the string is checked in full but not
// stored; on failure out keeps what was decoded before the fault.
Reader::Result<void> Reader::scan_string(std::string* out) {
  ++pos_;  // the opening quotation mark
  for (;;) {
    size_t run = pos_;
    // Plain ASCII is passed over here and appended in one piece; a quotation mark, backslash,
    // control character or non-ASCII byte ends the run.
    while (pos_ < text_.size()) {
      uint8_t c = uint8_t(text_[pos_]);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++pos_;
    }
    if (out) out->append(text_.data() + run, pos_ - run);
    if (pos_ >= text_.size())
      return base::fail(error(JsonErrorKind::Syntax, "unterminated string"));
    uint8_t c = uint8_t(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return base::ok();
    }
    if (c < 0x20)
      return base::fail(error(JsonErrorKind::InvalidString, "control character in string"));
    if (c >= 0x80) {
      size_t n = detail::utf8_sequence(text_.substr(pos_));
      if (n == 0) return base::fail(error(JsonErrorKind::InvalidString, "invalid UTF-8 in string"));
      if (out) out->append(text_.data() + pos_, n);
      pos_ += n;
      continue;
    }
    // A backslash escape.
    if (pos_ + 1 >= text_.size())
      return base::fail(error(JsonErrorKind::Syntax, "unterminated string"));
    char e = text_[pos_ + 1];
    char simple = 0;
    switch (e) {
      case '"':
        simple = '"';
        break;
      case '\\':
        simple = '\\';
        break;
      case '/':
        simple = '/';
        break;
      case 'b':
        simple = '\b';
        break;
      case 'f':
        simple = '\f';
        break;
      case 'n':
        simple = '\n';
        break;
      case 'r':
        simple = '\r';
        break;
      case 't':
        simple = '\t';
        break;
      case 'u':
        break;
      default:
        return base::fail(error(JsonErrorKind::InvalidString, "invalid escape in string"));
    }
    if (simple) {
      if (out) out->push_back(simple);
      pos_ += 2;
      continue;
    }
    auto code_unit = [&](size_t at, uint32_t& unit) {
      // Tests for the backslash and the u itself, because the second half of a surrogate pair is
      // looked for at a place where anything may stand. The bounds test comes first, so no byte
      // past the end is read.
      if (at + 6 > text_.size() || text_[at] != '\\' || text_[at + 1] != 'u') return false;
      unit = 0;
      for (size_t i = at + 2; i < at + 6; ++i) {
        int d = hex_digit(text_[i]);
        if (d < 0) return false;
        unit = unit << 4 | uint32_t(d);
      }
      return true;
    };
    uint32_t cp = 0;
    if (!code_unit(pos_, cp))
      return base::fail(error(JsonErrorKind::InvalidString, "invalid \\u escape in string"));
    // A low half is valid only after a high one, which would have consumed it together with
    // itself.
    if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return base::fail(error(JsonErrorKind::InvalidString, "unpaired surrogate in string"));
    }
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      uint32_t low = 0;
      if (!code_unit(pos_ + 6, low) || low < 0xDC00 || low > 0xDFFF) {
        return base::fail(error(JsonErrorKind::InvalidString, "unpaired surrogate in string"));
      }
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      pos_ += 6;
    }
    pos_ += 6;
    if (out) append_utf8(*out, cp);
  }
}

Reader::Result<void> Reader::read_string(std::string& out) {
  if (peek() != Token::String) return base::fail(unexpected("a string"));
  return scan_string(&out);
}

Reader::Result<std::string_view> Reader::read_string_view() {
  scratch_.clear();
  TRY(read_string(scratch_));
  return std::string_view(scratch_);
}

Reader::Result<void> Reader::enter() {
  // 128 open containers are allowed and the next is refused, so depth_ stays within fresh_, whose
  // slot 0 belongs to no container. The limit also bounds the recursion of skip_value.
  if (depth_ >= kMaxDepth) {
    return base::fail(
        error(JsonErrorKind::TooDeep, "nesting deeper than " + std::to_string(kMaxDepth)));
  }
  ++depth_;
  // The slot may hold the state of an earlier container at this level. Because rewind() does not
  // restore it, a mark for a second pass belongs before the opening bracket, where this line runs
  // again.
  fresh_[depth_] = true;
  ++pos_;
  return base::ok();
}

Reader::Result<bool> Reader::next_in(char close) {
  skip_whitespace();
  if (pos_ >= text_.size())
    return base::fail(error(JsonErrorKind::Syntax, "unexpected end of input"));
  char c = text_[pos_];
  // Comes before the fresh_ test so that an empty container ends at the first call.
  if (c == close) {
    ++pos_;
    --depth_;
    return false;
  }
  // The first element has no comma before it. In "[,1]" this answers true with the comma unread,
  // and reading the value then fails on it.
  if (fresh_[depth_]) {
    fresh_[depth_] = false;
    return true;
  }
  if (c != ',') {
    return base::fail(error(JsonErrorKind::Syntax, std::string("expected ',' or '") + close + "'"));
  }
  ++pos_;
  skip_whitespace();
  if (pos_ < text_.size() && text_[pos_] == close) {
    return base::fail(error(JsonErrorKind::Syntax, "trailing comma"));
  }
  return true;
}

Reader::Result<void> Reader::begin_object() {
  if (peek() != Token::Object) return base::fail(unexpected("an object"));
  return enter();
}

Reader::Result<bool> Reader::next_member(std::string_view& key) {
  if (!TRY(next_in('}'))) return false;
  // A key of another type is malformed JSON rather than a wrong field type, hence Syntax here and
  // not unexpected().
  if (peek() != Token::String)
    return base::fail(error(JsonErrorKind::Syntax, "expected a key string"));
  key = TRY(read_string_view());
  skip_whitespace();
  if (pos_ >= text_.size() || text_[pos_] != ':') {
    return base::fail(error(JsonErrorKind::Syntax, "expected ':' after a key"));
  }
  ++pos_;
  return true;
}

Reader::Result<void> Reader::begin_array() {
  if (peek() != Token::Array) return base::fail(unexpected("an array"));
  return enter();
}

Reader::Result<bool> Reader::next_element() { return next_in(']'); }

// The hot loop of the codec: one pass over the elements without a Result per byte. Plain
// decimal bytes take the fast path; anything else goes through read_unsigned, which either
// reads it or words the error.
Reader::Result<void> Reader::read_byte_array(base::Bytes& out) {
  TRY(begin_array());
  const char* const data = text_.data();
  const char* const end = data + text_.size();
  // p runs ahead of pos_, so each way out and the call of read_unsigned must first store it back.
  const char* p = data + pos_;
  auto whitespace = [&] {
    while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
  };
  auto fail_at = [&](JsonErrorKind kind, const char* detail, size_t index) {
    pos_ = size_t(p - data);
    return base::fail(error(kind, detail).under("[" + std::to_string(index) + "]"));
  };
  whitespace();
  if (p < end && *p == ']') {
    pos_ = size_t(p + 1 - data);
    --depth_;
    return base::ok();
  }
  for (size_t i = 0;; ++i) {
    // Up to three digits without a branch per digit: byte values are random on the wire, so
    // their lengths would defeat the branch predictor.
    unsigned value = 0;
    const char* q = p;
    bool plain = false;
    if (end - p >= 4) {
      // A character below '0' wraps to a large unsigned value, so one comparison tells a digit.
      unsigned d0 = uint8_t(p[0]) - unsigned('0'), d1 = uint8_t(p[1]) - unsigned('0');
      unsigned d2 = uint8_t(p[2]) - unsigned('0'), d3 = uint8_t(p[3]) - unsigned('0');
      bool one = d0 <= 9, two = one & (d1 <= 9), three = two & (d2 <= 9), four = three & (d3 <= 9);
      unsigned n = unsigned(one) + two + three;  // p[n] is in the input: four chars remain
      // For "200," n is 3 and values[3] is 200. Entries built from non-digits are meaningless, but
      // n never selects them.
      const unsigned values[4] = {0, d0, d0 * 10 + d1, d0 * 100 + d1 * 10 + d2};
      value = values[n];
      q = p + n;
      // Leaves to the slow path what needs a closer look: no digit, four digits, over 255, a
      // leading zero as in 07, or a number that goes on as in 1.5.
      plain = one & !four & (value <= 255) & ((n == 1) | (d0 != 0)) & !kNumberGoesOn[uint8_t(p[n])];
    }
    if (plain) {
      p = q;
    } else {
      pos_ = size_t(p - data);
      auto slow = read_unsigned(255, "u8");
      if (!slow) return base::fail(std::move(slow).error().under("[" + std::to_string(i) + "]"));
      value = unsigned(*slow);
      p = data + pos_;
    }
    out.push_back(uint8_t(value));
    whitespace();
    if (p < end && *p == ',') {
      ++p;
      whitespace();
      // The index is that of the element that the comma announced: [1,2,] is reported under [2].
      if (p < end && *p == ']') return fail_at(JsonErrorKind::Syntax, "trailing comma", i + 1);
      continue;
    }
    if (p < end && *p == ']') {
      pos_ = size_t(p + 1 - data);
      --depth_;
      return base::ok();
    }
    return fail_at(JsonErrorKind::Syntax,
                   p < end ? "expected ',' or ']'" : "unexpected end of input", i + 1);
  }
}

Reader::Result<void> Reader::read_byte_array(std::span<uint8_t> out) {
  size_t start = pos_;
  scratch_bytes_.clear();
  // Reads into scratch_bytes_ first, so out is untouched when the array is malformed or has
  // another length.
  TRY(read_byte_array(scratch_bytes_));
  if (scratch_bytes_.size() != out.size()) {
    JsonError e = error(JsonErrorKind::InvalidLength, "expected " + std::to_string(out.size()) +
                                                          " bytes, found " +
                                                          std::to_string(scratch_bytes_.size()));
    e.offset = start;
    return base::fail(std::move(e));
  }
  std::copy(scratch_bytes_.begin(), scratch_bytes_.end(), out.begin());
  return base::ok();
}

Reader::Result<void> Reader::skip_value() {
  switch (peek()) {
    case Token::Null:
      return read_null();
    case Token::False:
    case Token::True: {
      TRY(read_bool());
      return base::ok();
    }
    case Token::Number: {
      TRY(scan_number());
      return base::ok();
    }
    case Token::String:
      return scan_string(nullptr);
    case Token::Array: {
      TRY(begin_array());
      while (TRY(next_element())) TRY(skip_value());
      return base::ok();
    }
    case Token::Object: {
      TRY(begin_object());
      std::string_view key;
      while (TRY(next_member(key))) TRY(skip_value());
      return base::ok();
    }
    case Token::End:
    case Token::Invalid:
      break;
  }
  // Only End and Invalid get here, so the error is of kind Syntax.
  return base::fail(unexpected("a value"));
}

Reader::Result<void> Reader::finish() {
  skip_whitespace();
  if (pos_ != text_.size())
    return base::fail(error(JsonErrorKind::TrailingText, "trailing characters after the value"));
  return base::ok();
}

}  // namespace wire_json
