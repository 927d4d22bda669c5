// A strict pull parser over one JSON text held in memory (RFC 8259, UTF-8), the event level
// under the typed decoder: values are taken one at a time straight into their destinations.
// The text must outlive the reader. One reader per thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "json/error.h"

namespace wire_json {

// Deepest nesting of arrays and objects that a text may have.
inline constexpr int kMaxDepth = 128;

enum class Token { Null, False, True, Number, String, Array, Object, End, Invalid };

std::string_view display(Token token);  // "null", "a string", "an array", "the end of input", ...

class Reader {
 public:
  template <class T>
  using Result = base::Result<T, JsonError>;

  explicit Reader(std::string_view text) : text_(text) {}

  // Skips whitespace and tells what the next value is without consuming it.
  Token peek();
  size_t offset() const { return pos_; }

  Result<void> read_null();
  Result<bool> read_bool();
  // An integer in [0, max]: no sign, fraction or exponent. `width` names it in errors ("u32").
  Result<uint64_t> read_unsigned(uint64_t max, std::string_view width);
  // An integer in [min, max], without fraction or exponent.
  Result<int64_t> read_signed(int64_t min, int64_t max, std::string_view width);

  // A number of any form, as written, for fields with number rules of their own.
  struct Number {
    std::string_view text;    // the whole token, sign included; valid as long as the input
    std::string_view digits;  // the integer part, without sign
    bool negative;
    bool integral;  // no fraction and no exponent
  };
  Result<Number> read_number();
  // Decodes a string's escapes and appends its UTF-8 text to `out`.
  Result<void> read_string(std::string& out);
  // A string whose text is valid until the next call on this reader.
  Result<std::string_view> read_string_view();
  // An array of integers 0-255 appended to `out`.
  Result<void> read_byte_array(base::Bytes& out);
  // An array of exactly out.size() integers 0-255.
  Result<void> read_byte_array(std::span<uint8_t> out);

  // Containers. begin_* consumes the opening bracket; next_* moves to the next member or
  // element and answers false once it has consumed the closing bracket.
  Result<void> begin_object();
  // The key's text is valid until the next call on this reader; the member's value follows.
  Result<bool> next_member(std::string_view& key);
  Result<void> begin_array();
  Result<bool> next_element();

  // Consumes one well-formed value of any kind.
  Result<void> skip_value();
  // Succeeds when nothing but whitespace is left.
  Result<void> finish();

  // A position to come back to, for a second pass over one object.
  struct Mark {
    size_t pos;
    int depth;
  };
  Mark mark() const { return {pos_, depth_}; }
  void rewind(Mark mark) { pos_ = mark.pos, depth_ = mark.depth; }

  // An error of `kind` at the current position.
  JsonError error(JsonErrorKind kind, std::string detail) const;
  // "expected <what>, found <the next token>".
  JsonError unexpected(std::string_view what);

 private:
  struct Integer {
    uint64_t magnitude;
    bool negative;
  };

  void skip_whitespace();
  Result<Number> scan_number();
  // An integer of at most `positive_max`, or of magnitude at most `negative_max` when negative
  // (0 refuses every negative number); `width` names the type in errors.
  Result<Integer> read_integer(uint64_t positive_max, uint64_t negative_max,
                               std::string_view width);
  Result<void> scan_string(std::string* out);
  Result<void> enter();
  Result<bool> next_in(char close);

  std::string_view text_;
  size_t pos_ = 0;
  int depth_ = 0;
  // Per open container: true until its first member or element has been reached.
  bool fresh_[kMaxDepth + 1] = {};
  std::string scratch_;
  base::Bytes scratch_bytes_;
};

}  // namespace wire_json
