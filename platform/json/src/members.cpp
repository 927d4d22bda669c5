/*
 * Runs a Reader over a whole text and hands out slices of it instead of decoded values. of() and
 * array_elements() walk the top level and let value_text() measure each value, while take_value()
 * checks everything nested in it; a fault anywhere, or text left after the value, gives nothing.
 * The accessors of Members later start a new Reader on the stored slice, so the text given to of()
 * must outlive the Members.
 */
#include "json/members.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "json/reader.h"

namespace wire_json {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view without_mark(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  return text;
}

// Whether a number token reads as a finite double. The "C" locale, because the program's
// locale may write its decimal point as a comma.
bool fits_double(std::string_view number) {
  static const locale_t c_numbers = newlocale(LC_NUMERIC_MASK, "C", locale_t(0));
  // strtod_l needs a terminating null, which a view into the text does not promise.
  const std::string text(number);
  // 1e400 becomes infinity and is refused; 1e-400 comes out finite and passes.
  return std::isfinite(strtod_l(text.c_str(), nullptr, c_numbers));
}

// Consumes one value, nested ones included, as a DOM parser would take it.
bool take_value(Reader& reader) {
  // Numbers need the extra range check, so containers are walked here rather than given to
  // skip_value, which would let 1e400 pass inside them. The recursion ends at the reader's nesting
  // limit, where begin_array or begin_object fails.
  switch (reader.peek()) {
    case Token::Number: {
      auto number = reader.read_number();
      return number && fits_double(number->text);
    }
    case Token::Array: {
      if (!reader.begin_array()) return false;
      for (;;) {
        auto more = reader.next_element();
        if (!more) return false;
        if (!*more) return true;
        if (!take_value(reader)) return false;
      }
    }
    case Token::Object: {
      if (!reader.begin_object()) return false;
      std::string_view key;
      for (;;) {
        auto more = reader.next_member(key);
        if (!more) return false;
        if (!*more) return true;
        if (!take_value(reader)) return false;
      }
    }
    default:
      return bool(reader.skip_value());
  }
}

// The text of the value that starts at the reader's next token, consumed.
std::optional<std::string_view> value_text(Reader& reader, std::string_view text) {
  reader.peek();  // to the value's first byte
  const size_t begin = reader.offset();
  if (!take_value(reader)) return std::nullopt;
  // text must be the very text the reader was built on, since the offsets index it.
  return text.substr(begin, reader.offset() - begin);
}

}  // namespace

bool well_formed(std::string_view text) {
  Reader reader(without_mark(text));
  return take_value(reader) && reader.finish();
}

std::optional<Members> Members::of(std::string_view text) {
  text = without_mark(text);
  Reader reader(text);
  if (reader.peek() != Token::Object || !reader.begin_object()) return std::nullopt;
  Members out;
  std::string_view key;
  for (;;) {
    auto more = reader.next_member(key);
    if (!more) return std::nullopt;
    if (!*more) break;
    // key views the reader's scratch buffer, which reading the value may overwrite.
    std::string name(key);
    auto value = value_text(reader, text);
    if (!value) return std::nullopt;
    auto same = std::find_if(out.members_.begin(), out.members_.end(),
                             [&](const auto& member) { return member.first == name; });
    if (same != out.members_.end()) {
      // {"a":1,"a":2} keeps one member a, with the text 2.
      same->second = *value;
    } else {
      out.members_.emplace_back(std::move(name), *value);
    }
  }
  if (!reader.finish()) return std::nullopt;
  return out;
}

std::optional<std::string_view> Members::find(std::string_view key) const {
  for (const auto& [name, value] : members_)
    if (name == key) return value;
  return std::nullopt;
}

std::optional<std::string> Members::string(std::string_view key) const {
  auto value = find(key);
  if (!value) return std::nullopt;
  return string_value(*value);
}

std::optional<int64_t> Members::integer(std::string_view key) const {
  auto value = find(key);
  if (!value) return std::nullopt;
  Reader reader(*value);
  if (reader.peek() != Token::Number) return std::nullopt;
  auto number = reader.read_number();
  if (!number || !number->integral) return std::nullopt;
  int64_t out = 0;
  const char* end = number->text.data() + number->text.size();
  // from_chars takes the minus sign and reports 9223372036854775808 as out of range; -0 yields 0.
  auto [stop, fault] = std::from_chars(number->text.data(), end, out);
  if (fault != std::errc() || stop != end) return std::nullopt;
  return out;
}

// The stored text has no whitespace around it, so the comparison is exact. The string "true" keeps
// its quotation marks and a missing key is an empty optional, and neither compares equal.
bool Members::is_true(std::string_view key) const { return find(key) == "true"; }

std::optional<std::vector<std::string_view>> array_elements(std::string_view text) {
  text = without_mark(text);
  Reader reader(text);
  if (reader.peek() != Token::Array || !reader.begin_array()) return std::nullopt;
  std::vector<std::string_view> out;
  for (;;) {
    auto more = reader.next_element();
    if (!more) return std::nullopt;
    if (!*more) break;
    auto value = value_text(reader, text);
    if (!value) return std::nullopt;
    out.push_back(*value);
  }
  if (!reader.finish()) return std::nullopt;
  return out;
}

std::optional<std::string> string_value(std::string_view text) {
  Reader reader(without_mark(text));
  std::string out;
  if (reader.peek() != Token::String || !reader.read_string(out) || !reader.finish())
    return std::nullopt;
  return out;
}

}  // namespace wire_json
