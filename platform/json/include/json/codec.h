// Typed encoding and decoding of wire records: a record lists its fields once, in a `fields`
// member template, and both the compact writer and the strict reader follow that list.
// Stateless templates; any thread.
//
// A record:
//   struct PollRequest {
//     static constexpr std::string_view kJsonName = "PollRequest";  // named in errors
//     std::string mailbox;
//     base::Bytes owner_token;
//     uint64_t max = 100;                      // the default is the member's initial value
//     std::optional<std::string> cursor;
//     template <class V>
//     void fields(V& v) {
//       v("mailbox", mailbox);                 // required
//       v("owner_token", owner_token, wire_json::defaulted);
//       v("max", max, wire_json::defaulted);
//       v("cursor", cursor, wire_json::omit_when_absent);  // std::optional: null when absent
//     }                                                    // unless omitted when absent
//   };
// A flattened record calls the included record's `fields` with the same visitor first.
// A field may name a form for its value (e.g. wire_json::hex) after or instead of a presence.
//
// Value forms by type: bool; unsigned and signed integers of their exact width; std::string
// (UTF-8); base::Bytes, base::SecretBytes and std::array<uint8_t, N> as arrays of integers 0-255;
// std::optional<T>; std::vector<T> as an array; std::map<std::string, T> as an object whose keys
// are written in ascending byte order (on reading, a key given twice keeps its later value);
// enumerations (see Enumeration); tagged unions
// (see TaggedUnion); records. Readers also take a record as an array of its fields in order,
// and an enumeration as {"Name":null}.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret.h"
#include "json/error.h"
#include "json/reader.h"
#include "json/writer.h"

namespace wire_json {

// Field presences beside the default: required, or null when absent for a std::optional.
struct OmitWhenAbsent {};  // a std::optional whose key is left out when it has no value
inline constexpr OmitWhenAbsent omit_when_absent{};
struct Defaulted {};  // may be missing on reading: the member keeps its initial value
inline constexpr Defaulted defaulted{};

template <class T>
concept Record = requires {
  { T::kJsonName } -> std::convertible_to<std::string_view>;
};

// An enumeration without data, written as the name of its variant. Declared next to the enum:
//   constexpr std::array<std::string_view, 3> wire_names(RelayMode) { return {...}; }
// listing the names in the order of the enumerators, which count from 0.
template <class T>
concept Enumeration = std::is_enum_v<T> && requires(T e) {
  wire_names(e).size();
};

// A union tagged by one key of its object, which may stand anywhere when read and is written
// first: `static constexpr std::string_view kTagKey`, `static constexpr std::array kTags` (one
// tag per alternative) and a `std::variant` of records named `value`.
template <class T>
concept TaggedUnion = requires(T t) {
  { T::kTagKey } -> std::convertible_to<std::string_view>;
  T::kTags.size();
  t.value.index();
};

template <class T>
void write(Writer& w, const T& value);
template <class T>
base::Result<void, JsonError> read(Reader& r, T& value);

// Compact JSON text of a value.
template <class T>
std::string to_json(const T& value) {
  Writer w;
  write(w, value);
  return w.take();
}

// A whole JSON text read as a T: one error and no value on any fault.
template <class T>
base::Result<T, JsonError> from_json(std::string_view text) {
  Reader r(text);
  T value{};
  TRY(read(r, value));
  TRY(r.finish());
  return value;
}
template <class T>
base::Result<T, JsonError> from_json(base::ByteView bytes) {
  return from_json<T>(base::as_text(bytes));
}

template <Enumeration E>
std::string_view enum_name(E value) {
  auto names = wire_names(value);
  auto index = static_cast<size_t>(value);
  if (index >= names.size()) base::fatal("wire_json: enumerator without a wire name");
  return names[index];
}

namespace detail {

template <class T>
struct OptionalOf {
  static constexpr bool value = false;
};
template <class T>
struct OptionalOf<std::optional<T>> {
  static constexpr bool value = true;
};
template <class T>
struct VectorOf {
  static constexpr bool value = false;
};
template <class T, class A>
struct VectorOf<std::vector<T, A>> {
  static constexpr bool value = true;
};
template <class T>
struct TextMapOf {
  static constexpr bool value = false;
};
template <class T, class C, class A>
struct TextMapOf<std::map<std::string, T, C, A>> {
  static constexpr bool value = true;
};
template <class T>
struct FixedBytes {
  static constexpr bool value = false;
};
template <size_t N>
struct FixedBytes<std::array<uint8_t, N>> {
  static constexpr bool value = true;
};

template <class T>
constexpr bool kIsOptional = OptionalOf<T>::value;
template <class T>
constexpr bool kIsInteger =
    std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>;

template <class M>
constexpr bool kIsPresence = std::is_same_v<M, OmitWhenAbsent> || std::is_same_v<M, Defaulted>;
template <class X, class... Mods>
constexpr bool kHas = (std::is_same_v<X, Mods> || ...);

// The value form among a field's modifiers, or void for the type's own form.
template <class... Mods>
struct FormOf {
  using type = void;
};
template <class M, class... Rest>
struct FormOf<M, Rest...> {
  using type = std::conditional_t<kIsPresence<M>, typename FormOf<Rest...>::type, M>;
};

template <class T>
constexpr std::string_view integer_width() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1:
      return s ? "i8" : "u8";
    case 2:
      return s ? "i16" : "u16";
    case 4:
      return s ? "i32" : "u32";
    default:
      return s ? "i64" : "u64";
  }
}

template <class Form, class T>
void write_as(Writer& w, const T& value) {
  if constexpr (std::is_void_v<Form>) {
    write(w, value);
  } else {
    Form::write(w, value);
  }
}

template <class Form, class T>
base::Result<void, JsonError> read_as(Reader& r, T& value) {
  if constexpr (std::is_void_v<Form>) {
    return read(r, value);
  } else {
    return Form::read(r, value);
  }
}

// A field's value: an optional is null or its value, in the field's form.
template <class Form, class T>
void write_field(Writer& w, const T& member) {
  if constexpr (kIsOptional<T>) {
    if (member) {
      write_as<Form>(w, *member);
    } else {
      w.null();
    }
  } else {
    write_as<Form>(w, member);
  }
}

template <class Form, class T>
base::Result<void, JsonError> read_field(Reader& r, T& member) {
  if constexpr (kIsOptional<T>) {
    if (r.peek() == Token::Null) {
      member.reset();
      return r.read_null();
    }
    return read_as<Form>(r, member.emplace());
  } else {
    return read_as<Form>(r, member);
  }
}

// Writes a record's members; `first` is false when members precede them (a union's tag).
class FieldWriter {
 public:
  FieldWriter(Writer& w, bool first) : w_(w), first_(first) {}

  template <class T, class... Mods>
  void operator()(std::string_view key, const T& member, Mods...) {
    if constexpr (kHas<OmitWhenAbsent, Mods...>) {
      static_assert(kIsOptional<T>, "omit_when_absent applies to std::optional fields");
      if (!member) return;
    }
    if (!first_) w_.comma();
    first_ = false;
    w_.key(key);
    write_field<typename FormOf<Mods...>::type>(w_, member);
  }

 private:
  Writer& w_;
  bool first_;
};

// Which fields of one record object have been read, by their position in the field list.
class FieldSet {
 public:
  bool test(size_t i) const { return i < kMax && (bits_[i / 64] >> (i % 64) & 1); }
  void set(size_t i) {
    if (i >= kMax) base::fatal("wire_json: record with more than 256 fields");
    bits_[i / 64] |= uint64_t(1) << (i % 64);
  }

 private:
  static constexpr size_t kMax = 256;
  uint64_t bits_[kMax / 64] = {};
};

// Reads the value of the member whose key is `key`, if the record has one.
class MemberReader {
 public:
  MemberReader(Reader& r, std::string_view key, FieldSet& seen, std::string_view record)
      : r_(r), key_(key), seen_(seen), record_(record) {}

  template <class T, class... Mods>
  void operator()(std::string_view name, T& member, Mods...) {
    size_t i = index_++;
    if (matched_ || name != key_) return;
    matched_ = true;
    if (seen_.test(i)) {
      error_ = r_.error(JsonErrorKind::DuplicateField, "duplicate field `" + std::string(name) +
                                                           "` in struct " + std::string(record_));
      return;
    }
    seen_.set(i);
    auto result = read_field<typename FormOf<Mods...>::type>(r_, member);
    if (!result) error_ = std::move(std::move(result).error().under(name));
  }

  bool matched() const { return matched_; }
  std::optional<JsonError>& error() { return error_; }

 private:
  Reader& r_;
  std::string_view key_;  // compared only before the matching value is read
  FieldSet& seen_;
  std::string_view record_;
  size_t index_ = 0;
  bool matched_ = false;
  std::optional<JsonError> error_;
};

// Reads a record written as an array of its fields' values in order.
class ElementReader {
 public:
  explicit ElementReader(Reader& r, FieldSet& seen) : r_(r), seen_(seen) {}

  template <class T, class... Mods>
  void operator()(std::string_view name, T& member, Mods...) {
    size_t i = index_++;
    if (error_ || closed_) return;
    auto more = r_.next_element();
    if (!more) {
      error_ = std::move(more).error();
      return;
    }
    if (!*more) {
      closed_ = true;
      return;
    }
    seen_.set(i);
    auto result = read_field<typename FormOf<Mods...>::type>(r_, member);
    if (!result) error_ = std::move(std::move(result).error().under(name));
  }

  bool closed() const { return closed_; }
  std::optional<JsonError>& error() { return error_; }

 private:
  Reader& r_;
  FieldSet& seen_;
  size_t index_ = 0;
  bool closed_ = false;
  std::optional<JsonError> error_;
};

// After the members: absent optionals, defaults kept, and the first missing required field.
class MissingFields {
 public:
  MissingFields(Reader& r, const FieldSet& seen, std::string_view record)
      : r_(r), seen_(seen), record_(record) {}

  template <class T, class... Mods>
  void operator()(std::string_view name, T& member, Mods...) {
    size_t i = index_++;
    if (error_ || seen_.test(i)) return;
    if constexpr (kIsOptional<T>) {
      member.reset();
    } else if constexpr (!kHas<Defaulted, Mods...>) {
      error_ = r_.error(JsonErrorKind::MissingField, "missing field `" + std::string(name) +
                                                         "` in struct " + std::string(record_));
    }
  }

  std::optional<JsonError>& error() { return error_; }

 private:
  Reader& r_;
  const FieldSet& seen_;
  std::string_view record_;
  size_t index_ = 0;
  std::optional<JsonError> error_;
};

template <class T>
void write_members(Writer& w, const T& record, bool first) {
  FieldWriter fields(w, first);
  // The field list is one template for reading and writing; writing only reads the members.
  const_cast<T&>(record).fields(fields);
}

template <Record T>
base::Result<void, JsonError> read_record(Reader& r, T& out) {
  std::string_view name = T::kJsonName;
  FieldSet seen;
  Token token = r.peek();
  if (token == Token::Object) {
    TRY(r.begin_object());
    std::string_view key;
    while (TRY(r.next_member(key))) {
      MemberReader member(r, key, seen, name);
      out.fields(member);
      if (member.error()) return base::fail(std::move(*member.error()));
      if (!member.matched()) TRY(r.skip_value());
    }
  } else if (token == Token::Array) {
    TRY(r.begin_array());
    ElementReader elements(r, seen);
    out.fields(elements);
    if (elements.error()) return base::fail(std::move(*elements.error()));
    if (!elements.closed() && TRY(r.next_element())) {
      return base::fail(r.error(JsonErrorKind::InvalidLength,
                                "too many elements for struct " + std::string(name)));
    }
  } else {
    return base::fail(r.unexpected("struct " + std::string(name)));
  }
  MissingFields missing(r, seen, name);
  out.fields(missing);
  if (missing.error()) return base::fail(std::move(*missing.error()));
  return base::ok();
}

template <class Names>
std::string list_names(const Names& names) {
  std::string out;
  for (std::string_view n : names) {
    if (!out.empty()) out += ", ";
    out += "`" + std::string(n) + "`";
  }
  return out;
}

template <class Names>
std::optional<size_t> find_name(const Names& names, std::string_view name) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return std::nullopt;
}

template <Enumeration E>
base::Result<void, JsonError> read_enum(Reader& r, E& out) {
  auto names = wire_names(E{});
  auto pick = [&](std::string_view name) -> base::Result<void, JsonError> {
    auto index = find_name(names, name);
    if (!index) {
      return base::fail(r.error(
          JsonErrorKind::UnknownVariant,
          "unknown variant `" + std::string(name) + "`, expected one of " + list_names(names)));
    }
    out = static_cast<E>(*index);
    return base::ok();
  };
  Token token = r.peek();
  if (token == Token::String) return pick(TRY(r.read_string_view()));
  if (token != Token::Object) return base::fail(r.unexpected("a variant name"));
  // {"Name":null}
  TRY(r.begin_object());
  std::string_view key;
  if (!TRY(r.next_member(key)))
    return base::fail(
        r.error(JsonErrorKind::WrongType, "expected a variant name, found an empty object"));
  TRY(pick(key));
  TRY(r.read_null());
  if (TRY(r.next_member(key))) {
    return base::fail(r.error(JsonErrorKind::WrongType, "expected one variant, found more keys"));
  }
  return base::ok();
}

template <class V, size_t... I>
void emplace_at(V& v, size_t index, std::index_sequence<I...>) {
  ((index == I ? (void)v.template emplace<I>() : void()), ...);
}

template <TaggedUnion T>
void write_union(Writer& w, const T& u) {
  w.begin_object();
  w.key(T::kTagKey);
  w.string(T::kTags[u.value.index()]);
  std::visit([&](const auto& alternative) { write_members(w, alternative, false); }, u.value);
  w.end_object();
}

template <TaggedUnion T>
base::Result<void, JsonError> read_union(Reader& r, T& out) {
  using Variant = decltype(out.value);
  static_assert(T::kTags.size() == std::variant_size_v<Variant>, "one tag per alternative");
  if (r.peek() != Token::Object) return base::fail(r.unexpected("an object"));
  // First pass: find the tag wherever it stands; second pass: read the chosen record.
  auto start = r.mark();
  TRY(r.begin_object());
  std::optional<size_t> index;
  std::string_view key;
  std::string tag_key(T::kTagKey);
  while (TRY(r.next_member(key))) {
    if (key != T::kTagKey) {
      TRY(r.skip_value());
      continue;
    }
    if (index) {
      return base::fail(
          r.error(JsonErrorKind::DuplicateField, "duplicate field `" + tag_key + "`"));
    }
    auto tag = r.read_string_view();
    if (!tag) return base::fail(std::move(std::move(tag).error().under(tag_key)));
    index = find_name(T::kTags, *tag);
    if (!index) {
      return base::fail(
          r.error(JsonErrorKind::UnknownVariant, "unknown variant `" + std::string(*tag) +
                                                     "`, expected one of " + list_names(T::kTags))
              .under(tag_key));
    }
  }
  if (!index)
    return base::fail(r.error(JsonErrorKind::MissingField, "missing field `" + tag_key + "`"));
  r.rewind(start);
  emplace_at(out.value, *index, std::make_index_sequence<std::variant_size_v<Variant>>());
  return std::visit([&](auto& alternative) { return read_record(r, alternative); }, out.value);
}

}  // namespace detail

template <class T>
void write(Writer& w, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    w.boolean(value);
  } else if constexpr (detail::kIsInteger<T> && std::is_unsigned_v<T>) {
    w.unsigned_integer(value);
  } else if constexpr (detail::kIsInteger<T>) {
    w.signed_integer(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    w.string(value);
  } else if constexpr (std::is_same_v<T, base::Bytes> || detail::FixedBytes<T>::value) {
    w.byte_array(value);
  } else if constexpr (std::is_same_v<T, base::SecretBytes>) {
    w.byte_array(value.view());
  } else if constexpr (detail::kIsOptional<T>) {
    detail::write_field<void>(w, value);
  } else if constexpr (detail::VectorOf<T>::value) {
    w.begin_array();
    for (size_t i = 0; i < value.size(); ++i) {
      if (i) w.comma();
      write(w, value[i]);
    }
    w.end_array();
  } else if constexpr (detail::TextMapOf<T>::value) {
    w.begin_object();
    bool first = true;
    for (const auto& [key, member] : value) {
      if (!first) w.comma();
      first = false;
      w.key(key);
      write(w, member);
    }
    w.end_object();
  } else if constexpr (Enumeration<T>) {
    w.string(enum_name(value));
  } else if constexpr (TaggedUnion<T>) {
    detail::write_union(w, value);
  } else if constexpr (Record<T>) {
    w.begin_object();
    detail::write_members(w, value, true);
    w.end_object();
  } else {
    static_assert(!sizeof(T), "no wire form for this type");
  }
}

template <class T>
base::Result<void, JsonError> read(Reader& r, T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    value = TRY(r.read_bool());
    return base::ok();
  } else if constexpr (detail::kIsInteger<T> && std::is_unsigned_v<T>) {
    value = T(TRY(r.read_unsigned(std::numeric_limits<T>::max(), detail::integer_width<T>())));
    return base::ok();
  } else if constexpr (detail::kIsInteger<T>) {
    value = T(TRY(r.read_signed(std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                                detail::integer_width<T>())));
    return base::ok();
  } else if constexpr (std::is_same_v<T, std::string>) {
    value.clear();
    return r.read_string(value);
  } else if constexpr (std::is_same_v<T, base::Bytes>) {
    value.clear();
    return r.read_byte_array(value);
  } else if constexpr (std::is_same_v<T, base::SecretBytes>) {
    base::Bytes plain;
    auto result = r.read_byte_array(plain);
    if (result) value = base::SecretBytes(plain);
    base::wipe(plain.data(), plain.size());
    return result;
  } else if constexpr (detail::FixedBytes<T>::value) {
    return r.read_byte_array(std::span<uint8_t>(value));
  } else if constexpr (detail::kIsOptional<T>) {
    return detail::read_field<void>(r, value);
  } else if constexpr (detail::VectorOf<T>::value) {
    value.clear();
    TRY(r.begin_array());
    for (size_t i = 0; TRY(r.next_element()); ++i) {
      auto result = read(r, value.emplace_back());
      if (!result)
        return base::fail(
            std::move(std::move(result).error().under("[" + std::to_string(i) + "]")));
    }
    return base::ok();
  } else if constexpr (detail::TextMapOf<T>::value) {
    value.clear();
    TRY(r.begin_object());
    std::string_view key_view;
    while (TRY(r.next_member(key_view))) {
      std::string key(key_view);  // the view ends with the next call on the reader
      typename T::mapped_type member{};
      auto result = read(r, member);
      if (!result) return base::fail(std::move(std::move(result).error().under(key)));
      value.insert_or_assign(std::move(key), std::move(member));
    }
    return base::ok();
  } else if constexpr (Enumeration<T>) {
    return detail::read_enum(r, value);
  } else if constexpr (TaggedUnion<T>) {
    return detail::read_union(r, value);
  } else if constexpr (Record<T>) {
    return detail::read_record(r, value);
  } else {
    static_assert(!sizeof(T), "no wire form for this type");
  }
}

}  // namespace wire_json
