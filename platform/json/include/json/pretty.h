// The indented form of JSON text for files that people may read: two spaces per level, one
// member or element per line, a space after each colon, empty containers as "{}" and "[]".
// Stateless functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "json/codec.h"

namespace wire_json {

// Re-indents a compact JSON text as the Writer produces it (no whitespace between tokens).
std::string indent(std::string_view compact);

// The indented JSON text of a value.
template <class T>
std::string to_pretty_json(const T& value) {
  return indent(to_json(value));
}

}  // namespace wire_json
