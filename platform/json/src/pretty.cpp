/*
 * Re-indents in one pass over the characters, without parsing: only the nesting depth and whether
 * it stands inside a string are kept.
 */
#include "json/pretty.h"

namespace wire_json {

std::string indent(std::string_view compact) {
  std::string out;
  out.reserve(compact.size() + compact.size() / 2);
  size_t depth = 0;
  auto new_line = [&] {
    out += '\n';
    out.append(2 * depth, ' ');
  };
  bool in_string = false;
  for (size_t i = 0; i < compact.size(); ++i) {
    char c = compact[i];
    if (in_string) {
      out += c;
      if (c == '\\' && i + 1 < compact.size()) {
        // Copies the escaped character at once, so that the quotation mark in \" does not end the
        // string.
        out += compact[++i];
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        out += c;
        break;
      case '{':
      case '[':
        out += c;
        // Finds an empty container by the very next character, which is why the input must have no
        // whitespace there.
        if (i + 1 < compact.size() && (compact[i + 1] == '}' || compact[i + 1] == ']')) {
          out += compact[++i];
        } else {
          ++depth;
          new_line();
        }
        break;
      case '}':
      case ']':
        if (depth > 0) --depth;
        new_line();
        out += c;
        break;
      case ',':
        out += c;
        new_line();
        break;
      case ':':
        out += ": ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace wire_json
