// A JsonValue read from JSON text, with the project's own JSON reader: nlohmann's parser cost
// this library seconds of compilation. The values it builds are the ones nlohmann's parser
// gives, so that a value read here dumps and converts as one nlohmann read would.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>

#include "json/reader.h"
#include "json_value_data.h"

namespace messenger_app::testing {

namespace {

using Json = nlohmann::ordered_json;
using wire_json::JsonError;

// As nlohmann's parser stores a number: an integer as a signed one when negative and an unsigned
// one otherwise, a fraction, an exponent or an integer beyond 64 bits as a double. A number too
// large for a double is refused, as nlohmann refuses it.
base::Result<Json, JsonError> read_number(wire_json::Reader& reader) {
  const auto number = TRY(reader.read_number());
  const char* const end = number.text.data() + number.text.size();
  if (number.integral && number.negative) {
    int64_t value = 0;
    if (std::from_chars(number.text.data(), end, value).ec == std::errc{}) return Json(value);
  } else if (number.integral) {
    uint64_t value = 0;
    if (std::from_chars(number.digits.data(), end, value).ec == std::errc{}) return Json(value);
  }
  const double value = std::strtod(std::string(number.text).c_str(), nullptr);
  if (!std::isfinite(value)) {
    return base::fail(reader.error(wire_json::JsonErrorKind::OutOfRange,
                                   "number overflow: " + std::string(number.text)));
  }
  return Json(value);
}

base::Result<Json, JsonError> read_value(wire_json::Reader& reader) {
  switch (reader.peek()) {
    case wire_json::Token::Null:
      TRY(reader.read_null());
      return Json(nullptr);
    case wire_json::Token::False:
    case wire_json::Token::True:
      return Json(TRY(reader.read_bool()));
    case wire_json::Token::Number:
      return read_number(reader);
    case wire_json::Token::String: {
      std::string text;
      TRY(reader.read_string(text));
      return Json(std::move(text));
    }
    case wire_json::Token::Array: {
      Json array = Json::array();
      TRY(reader.begin_array());
      while (TRY(reader.next_element())) array.push_back(TRY(read_value(reader)));
      return array;
    }
    case wire_json::Token::Object: {
      Json object = Json::object();
      TRY(reader.begin_object());
      std::string_view key;
      while (TRY(reader.next_member(key))) {
        std::string name(key);
        // A key given twice keeps its first place and its later value, as with nlohmann.
        object[std::move(name)] = TRY(read_value(reader));
      }
      return object;
    }
    case wire_json::Token::End:
    case wire_json::Token::Invalid:
      break;
  }
  return base::fail(reader.unexpected("a value"));
}

base::Result<Json, JsonError> read_text(std::string_view text) {
  // nlohmann's parser passes over a byte order mark in front of the text.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  wire_json::Reader reader(text);
  Json value = TRY(read_value(reader));
  TRY(reader.finish());
  return value;
}

}  // namespace

JsonValue JsonValue::parse(std::string_view text) {
  auto value = read_text(text);
  if (!value) {
    throw Json::parse_error::create(101, value.error().offset + 1,
                                    wire_json::display(value.error()), nullptr);
  }
  return JsonValue(json_data(std::move(value).value()));
}

JsonValue JsonValue::parse_or_discard(std::string_view text) {
  auto value = read_text(text);
  return JsonValue(json_data(value ? std::move(value).value() : Json(Json::value_t::discarded)));
}

}  // namespace messenger_app::testing
