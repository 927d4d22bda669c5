/*
 * Builds an error's path while it travels outwards and turns kinds and errors into text. Each
 * enclosing level calls under() with its own step, so the path grows from the innermost step to
 * the outermost.
 */
#include "json/error.h"

namespace wire_json {

JsonError& JsonError::under(std::string_view step) {
  if (path.empty()) {
    path = std::string(step);
  } else if (path.front() == '[') {
    // An index joins without a dot: "[3]" under "nonce" is "nonce[3]", and that under "header"
    // takes the branch below to "header.nonce[3]".
    path.insert(0, step);
  } else {
    path = std::string(step) + "." + path;
  }
  return *this;
}

std::string_view display(JsonErrorKind kind) {
  switch (kind) {
    case JsonErrorKind::Syntax:
      return "malformed JSON";
    case JsonErrorKind::InvalidString:
      return "invalid string";
    case JsonErrorKind::TooDeep:
      return "nesting too deep";
    case JsonErrorKind::TrailingText:
      return "trailing characters";
    case JsonErrorKind::WrongType:
      return "value of the wrong type";
    case JsonErrorKind::OutOfRange:
      return "integer out of range";
    case JsonErrorKind::InvalidLength:
      return "wrong number of elements";
    case JsonErrorKind::InvalidValue:
      return "invalid value";
    case JsonErrorKind::UnknownVariant:
      return "unknown variant";
    case JsonErrorKind::MissingField:
      return "missing field";
    case JsonErrorKind::DuplicateField:
      return "duplicate field";
  }
  return "invalid JSON";
}

std::string display(const JsonError& error) {
  std::string out;
  if (!error.path.empty()) out = error.path + ": ";
  // An error without detail still says something: the wording of its kind.
  out += error.detail.empty() ? std::string(display(error.kind)) : error.detail;
  out += " (at byte " + std::to_string(error.offset) + ")";
  return out;
}

}  // namespace wire_json
