/*
 * Builds, reads and edits a JSON value that each JsonValue owns through its own heap-held Data.
 * Constructors and lookups wrap their result with json_data, so a looked-up member or element is a
 * deep copy and editing it leaves the parent alone. To change a nested value, edit the copy and
 * put it back with set. Type mismatches give null or an empty list in the lookups and listings,
 * but the typed getters and the editing calls pass on nlohmann's exceptions.
 */
#include "messenger_app/testing/json_value.h"

#include <algorithm>
#include <utility>

#include "json_value_data.h"

namespace messenger_app::testing {

std::unique_ptr<JsonValue::Data> json_data(nlohmann::ordered_json value) {
  auto data = std::make_unique<JsonValue::Data>();
  data->value = std::move(value);
  return data;
}

JsonValue::JsonValue() : data_(json_data(nullptr)) {}
JsonValue::JsonValue(std::nullptr_t) : JsonValue() {}
JsonValue::JsonValue(bool value) : data_(json_data(value)) {}
JsonValue::JsonValue(int value) : data_(json_data(value)) {}
JsonValue::JsonValue(long value) : data_(json_data(value)) {}
JsonValue::JsonValue(long long value) : data_(json_data(value)) {}
JsonValue::JsonValue(unsigned value) : data_(json_data(value)) {}
JsonValue::JsonValue(unsigned long value) : data_(json_data(value)) {}
JsonValue::JsonValue(unsigned long long value) : data_(json_data(value)) {}
JsonValue::JsonValue(double value) : data_(json_data(value)) {}
// Without this overload a string literal would become a bool, since pointer to bool is a standard
// conversion and beats the one to string_view.
JsonValue::JsonValue(const char* text) : data_(json_data(std::string(text))) {}
JsonValue::JsonValue(std::string_view text) : data_(json_data(std::string(text))) {}
JsonValue::JsonValue(const std::string& text) : data_(json_data(text)) {}
JsonValue::JsonValue(std::initializer_list<JsonValue> elements) : JsonValue() {
  // A list made up of two-element arrays that start with a string becomes an object: {{"a", 1},
  // {"b", 2}} gives {"a":1,"b":2}, while {"a", 1} stays an array. An empty list passes too and
  // gives {}. Use array() for an array of such pairs.
  const bool pairs = std::all_of(elements.begin(), elements.end(), [](const JsonValue& e) {
    return e.is_array() && e.size() == 2 && e[size_t{0}].is_string();
  });
  auto& value = data_->value;
  value = pairs ? nlohmann::ordered_json::object() : nlohmann::ordered_json::array();
  for (const auto& element : elements) {
    const auto& v = element.data_->value;
    if (!pairs)
      value.push_back(v);
    else if (!value.contains(v[0].get<std::string>()))  // the first of two equal keys counts
      value[v[0].get<std::string>()] = v[1];
  }
}
JsonValue::JsonValue(const JsonValue& other) : data_(json_data(other.data_->value)) {}
JsonValue::JsonValue(JsonValue&& other) noexcept : data_(std::move(other.data_)) {
  // The source gets a fresh null, so data_ is never empty and a moved-from value can still be
  // read.
  other.data_ = json_data(nullptr);
}
JsonValue& JsonValue::operator=(const JsonValue& other) & {
  if (this != &other) data_->value = other.data_->value;
  return *this;
}
JsonValue& JsonValue::operator=(JsonValue&& other) & noexcept {
  // The source is left with the old value of this one, and a self-move changes nothing.
  std::swap(data_, other.data_);
  return *this;
}
JsonValue::~JsonValue() = default;
JsonValue::JsonValue(std::unique_ptr<Data> data) : data_(std::move(data)) {}

JsonValue JsonValue::object(std::initializer_list<Member> members) {
  auto value = nlohmann::ordered_json::object();
  // Here a repeated key keeps its first place but takes the last value, unlike in the brace
  // constructor.
  for (const auto& member : members) value[member.key] = member.value.data_->value;
  return JsonValue(json_data(std::move(value)));
}

JsonValue JsonValue::array(std::initializer_list<JsonValue> elements) {
  auto value = nlohmann::ordered_json::array();
  for (const auto& element : elements) value.push_back(element.data_->value);
  return JsonValue(json_data(std::move(value)));
}

// A missing key and a stored null both come back as null; contains() tells them apart.
JsonValue JsonValue::operator[](std::string_view key) const {
  const auto& value = data_->value;
  if (!value.is_object()) return {};
  auto it = value.find(std::string(key));
  return it == value.end() ? JsonValue() : JsonValue(json_data(*it));
}

JsonValue JsonValue::operator[](size_t index) const {
  const auto& value = data_->value;
  if (!value.is_array() || index >= value.size()) return {};
  return JsonValue(json_data(value[index]));
}

bool JsonValue::contains(std::string_view key) const {
  return data_->value.contains(std::string(key));
}

std::string JsonValue::value(std::string_view key, const std::string& fallback) const {
  // The fallback serves only a missing key: a member that is not a string, or a value that is not
  // an object, throws.
  return data_->value.value(std::string(key), fallback);
}

std::vector<std::string> JsonValue::keys() const {
  std::vector<std::string> keys;
  if (data_->value.is_object())
    for (const auto& [key, value] : data_->value.items()) keys.push_back(key);
  return keys;
}

std::vector<JsonValue> JsonValue::elements() const {
  std::vector<JsonValue> elements;
  if (data_->value.is_array())
    for (const auto& element : data_->value) elements.push_back(JsonValue(json_data(element)));
  return elements;
}

// Null counts 0 and any other scalar 1, so a string gives 1 whatever its length.
size_t JsonValue::size() const { return data_->value.size(); }

bool JsonValue::is_null() const { return data_->value.is_null(); }
bool JsonValue::is_string() const { return data_->value.is_string(); }
bool JsonValue::is_number() const { return data_->value.is_number(); }
bool JsonValue::is_boolean() const { return data_->value.is_boolean(); }
bool JsonValue::is_object() const { return data_->value.is_object(); }
bool JsonValue::is_array() const { return data_->value.is_array(); }
bool JsonValue::is_discarded() const { return data_->value.is_discarded(); }

std::string JsonValue::text() const { return data_->value.get<std::string>(); }
// Numbers are converted, not checked: 2.7 reads as 2.
int64_t JsonValue::number() const { return data_->value.get<int64_t>(); }
uint64_t JsonValue::unsigned_number() const { return data_->value.get<uint64_t>(); }
double JsonValue::real() const { return data_->value.get<double>(); }
bool JsonValue::boolean() const { return data_->value.get<bool>(); }

void JsonValue::set(std::string_view key, JsonValue value) {
  // A null value turns into an object first; an existing key keeps its place.
  data_->value[std::string(key)] = std::move(value.data_->value);
}

void JsonValue::erase(std::string_view key) { data_->value.erase(std::string(key)); }

void JsonValue::push_back(JsonValue element) {
  // A null value turns into an array first; other non-arrays throw.
  data_->value.push_back(std::move(element.data_->value));
}

}  // namespace messenger_app::testing
