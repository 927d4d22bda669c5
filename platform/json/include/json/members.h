// Picks a few values out of a JSON text that another program may have written (a page's
// dialog options, a message body, a settings file) and ignores the rest, accepting a text as a
// DOM parser accepts it: a byte-order mark at its start is skipped, every number must fit a
// double, and a key given twice keeps its later value. Values come out as their own JSON texts,
// views into the text given. Plain values and stateless functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wire_json {

// Whether `text` holds one JSON value and nothing but whitespace around it.
bool well_formed(std::string_view text);

// The members of one JSON object, each key once.
class Members {
 public:
  // The members of the object that `text` holds; nothing when `text` is not well-formed or
  // holds another kind of value.
  static std::optional<Members> of(std::string_view text);

  // The JSON text of the value of `key`.
  std::optional<std::string_view> find(std::string_view key) const;
  // The value of `key` when it is a string.
  std::optional<std::string> string(std::string_view key) const;
  // The value of `key` when it is an integer of int64_t's range, written without fraction or
  // exponent ("-0" is 0).
  std::optional<int64_t> integer(std::string_view key) const;
  // Whether the value of `key` is the literal true.
  bool is_true(std::string_view key) const;

 private:
  std::vector<std::pair<std::string, std::string_view>> members_;
};

// The JSON texts of the elements of the array that `text` holds; nothing when `text` is not
// well-formed or holds another kind of value.
std::optional<std::vector<std::string_view>> array_elements(std::string_view text);

// The text of the string that the JSON text `text` holds.
std::optional<std::string> string_value(std::string_view text);

}  // namespace wire_json
