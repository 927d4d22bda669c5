// The compact JSON writer under the typed encoder: appends tokens to one growing text, with
// no whitespace and strings escaped as the wire form fixes. One writer per thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace wire_json {

class Writer {
 public:
  void null() { out_ += "null"; }
  void boolean(bool value) { out_ += value ? "true" : "false"; }
  void unsigned_integer(uint64_t value);
  void signed_integer(int64_t value);
  // Escapes '"', '\\' and control characters (\b \t \n \f \r, others as \u00xx); every other
  // character is written as it is. Bytes that are not UTF-8 are written as U+FFFD, so that the
  // output is always valid JSON.
  void string(std::string_view text);
  // An array of the bytes as decimal integers 0-255.
  void byte_array(base::ByteView bytes);

  void begin_object() { out_ += '{'; }
  void end_object() { out_ += '}'; }
  void begin_array() { out_ += '['; }
  void end_array() { out_ += ']'; }
  void comma() { out_ += ','; }
  // A member's key and the colon; the value follows.
  void key(std::string_view name) {
    string(name);
    out_ += ':';
  }

  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

}  // namespace wire_json
