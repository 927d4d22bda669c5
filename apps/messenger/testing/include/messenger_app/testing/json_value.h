// A JSON value for tests to read answers with and to write arguments and expectations as, built
// in one source file: a test that reads a field of an answer, compares it with a number or a
// text, or builds the arguments of a call does not instantiate the JSON library's templates
// itself. A plain value without shared state; any thread.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace messenger_app::testing {

class JsonValue {
 public:
  struct Member;
  struct Data;  // the value behind this interface, defined in the source file

  JsonValue();  // null
  JsonValue(std::nullptr_t);
  JsonValue(bool value);
  JsonValue(int value);
  JsonValue(long value);
  JsonValue(long long value);
  JsonValue(unsigned value);
  JsonValue(unsigned long value);
  JsonValue(unsigned long long value);
  JsonValue(double value);
  JsonValue(const char* text);
  JsonValue(std::string_view text);
  JsonValue(const std::string& text);
  // An object when every element is a pair of a key and a value ({"key", value}), an array
  // otherwise: JsonValue({{"id", 1}, {"name", "a"}}) is an object, JsonValue({"a", "b"}) an
  // array of two texts.
  JsonValue(std::initializer_list<JsonValue> elements);
  JsonValue(const JsonValue& other);
  JsonValue(JsonValue&& other) noexcept;
  // Only to a variable: a member read with [] is a copy, so assigning to it would change nothing.
  JsonValue& operator=(const JsonValue& other) &;
  JsonValue& operator=(JsonValue&& other) & noexcept;
  ~JsonValue();

  // The value of a JSON text; throws as the JSON library does when the text is not JSON.
  static JsonValue parse(std::string_view text);
  // The same, or a value that is_discarded() when the text is not JSON.
  static JsonValue parse_or_discard(std::string_view text);
  // An object of these members in this order, and an array of these elements.
  static JsonValue object(std::initializer_list<Member> members = {});
  static JsonValue array(std::initializer_list<JsonValue> elements = {});

  // A member or element; null when there is none (or this is not an object or array).
  JsonValue operator[](std::string_view key) const;
  JsonValue operator[](size_t index) const;
  template <std::integral Index>
  JsonValue operator[](Index index) const {
    return (*this)[static_cast<size_t>(index)];
  }
  bool contains(std::string_view key) const;
  // A member's text, or `fallback` when there is no such member; throws as the JSON library does
  // when this is not an object or the member is not a text.
  std::string value(std::string_view key, const std::string& fallback) const;
  // The members' keys in the order of the text; the elements of an array.
  std::vector<std::string> keys() const;
  std::vector<JsonValue> elements() const;
  size_t size() const;  // of an object or array; 0 for null, 1 for any other value

  bool is_null() const;
  bool is_string() const;
  bool is_number() const;
  bool is_boolean() const;
  bool is_object() const;
  bool is_array() const;
  bool is_discarded() const;
  // The value as its type; throws as the JSON library does when it is of another type.
  std::string text() const;
  int64_t number() const;
  uint64_t unsigned_number() const;
  double real() const;
  bool boolean() const;

  // Compact JSON text.
  std::string dump() const;

  // Changes of an object (a null becomes one) and of an array.
  void set(std::string_view key, JsonValue value);
  void erase(std::string_view key);
  void push_back(JsonValue element);

  // Equal as JSON values: objects whatever their members' order, numbers whatever their type.
  friend bool operator==(const JsonValue& a, const JsonValue& b);
  friend std::ostream& operator<<(std::ostream& out, const JsonValue& value);

 private:
  explicit JsonValue(std::unique_ptr<Data> data);
  std::unique_ptr<Data> data_;
};

struct JsonValue::Member {
  std::string key;
  JsonValue value;
};

// `text` as a JSON string, quoted and escaped.
std::string json_quoted(std::string_view text);

}  // namespace messenger_app::testing
