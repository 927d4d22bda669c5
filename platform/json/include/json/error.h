// The one error of the wire JSON reader: what was wrong, under which field, at which byte.
// A plain value; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wire_json {

enum class JsonErrorKind {
  Syntax,          // not JSON text: a stray character, a bad literal, an unterminated value
  InvalidString,   // invalid UTF-8, a control character, a bad escape or an unpaired surrogate
  TooDeep,         // arrays and objects nested deeper than the limit
  TrailingText,    // something other than whitespace after the top-level value
  WrongType,       // a value of another JSON type than the field takes
  OutOfRange,      // an integer beyond the field's width, a negative unsigned, a fraction
  InvalidLength,   // a fixed-length byte field or array with another number of elements
  InvalidValue,    // a value of the right type that the field's form refuses (e.g. bad hex)
  UnknownVariant,  // a string that names no variant of the enumeration or union
  MissingField,    // a required field that is not there
  DuplicateField,  // a field of the record given twice in one object
};

struct JsonError {
  JsonErrorKind kind = JsonErrorKind::Syntax;
  std::string detail;  // what was wrong, e.g. "missing field `ttl_secs` in struct EnvelopeHeader"
  std::string path;    // where, e.g. "header.nonce[3]"; empty at the top level
  size_t offset = 0;   // byte offset in the input where the fault was found

  // Adds an outer field name or "[index]" in front of the path as the error leaves a value.
  JsonError& under(std::string_view step);
};

std::string_view display(JsonErrorKind kind);
// One line: "header.nonce[3]: byte value out of range: 256 (at byte 57)".
std::string display(const JsonError& error);

}  // namespace wire_json
