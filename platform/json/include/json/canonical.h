// Whether a JSON text is exactly what the compact writer gives for some value of a record type,
// checked in one pass without building the value. A text that passes reads as a T and writes
// back byte for byte, so a caller that keeps texts it wrote itself can hand them on as they are
// and decode only the ones that fail. The check is conservative: value forms it does not model
// (maps, tagged unions, a field's own form, strings with an escape or beyond printable ASCII) fail
// it, although the writer may give them. Stateless templates; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

#include "json/codec.h"

namespace wire_json {

namespace detail {

// Steps through a text, each call taking one canonical token or failing.
class CanonicalScanner {
 public:
  explicit CanonicalScanner(std::string_view text) : text_(text) {}

  bool done() const { return at_ == text_.size(); }
  // Takes `literal` when the text continues with it; takes nothing otherwise.
  bool take(std::string_view literal);
  bool take(char c) {
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  // Takes `name` in quotes, for a name that the writer writes without escapes.
  bool quoted(std::string_view name);
  // Takes a member's key and colon behind a comma unless `first`; takes nothing otherwise.
  bool member_key(std::string_view key, bool first);
  // Decimal digits without a leading zero (a lone 0 apart), at most `max`.
  bool unsigned_integer(uint64_t max);
  // The same behind an optional '-' (no "-0"), from `min` to `max`.
  bool signed_integer(int64_t min, int64_t max);
  // A string of printable ASCII that needs no escape.
  bool plain_string();
  // An array of integers 0-255; with `count`, exactly that many.
  bool byte_array(std::optional<size_t> count = std::nullopt);

 private:
  // Digits as unsigned_integer takes them, the value in `value`.
  bool digits(uint64_t& value);
  // Whether the writer writes `name` as it is between its quotes.
  static bool plain(std::string_view name);

  std::string_view text_;
  size_t at_ = 0;
};

template <class T>
bool canonical_value(CanonicalScanner& s);

// Matches a record's members in their order, as FieldWriter writes them.
class CanonicalFields {
 public:
  explicit CanonicalFields(CanonicalScanner& s) : s_(s) {}

  template <class T, class... Mods>
  void operator()(std::string_view key, T&, Mods...) {
    if (!sound_) return;
    if constexpr (!std::is_void_v<typename FormOf<Mods...>::type>) {
      sound_ = false;  // a form of its own: not modelled
    } else if constexpr (kHas<OmitWhenAbsent, Mods...>) {
      // Left out when absent, so the key may be missing; when written it holds a value.
      if (s_.member_key(key, first_)) {
        first_ = false;
        sound_ = canonical_value<typename T::value_type>(s_);
      }
    } else {
      sound_ = s_.member_key(key, first_) && canonical_value<T>(s_);
      first_ = false;
    }
  }

  bool sound() const { return sound_; }

 private:
  CanonicalScanner& s_;
  bool first_ = true;
  bool sound_ = true;
};

template <class T>
bool canonical_value(CanonicalScanner& s) {
  if constexpr (std::is_same_v<T, bool>) {
    return s.take("true") || s.take("false");
  } else if constexpr (kIsInteger<T> && std::is_unsigned_v<T>) {
    return s.unsigned_integer(std::numeric_limits<T>::max());
  } else if constexpr (kIsInteger<T>) {
    return s.signed_integer(std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
  } else if constexpr (std::is_same_v<T, std::string>) {
    return s.plain_string();
  } else if constexpr (std::is_same_v<T, base::Bytes> || std::is_same_v<T, base::SecretBytes>) {
    return s.byte_array();
  } else if constexpr (FixedBytes<T>::value) {
    return s.byte_array(std::tuple_size_v<T>);
  } else if constexpr (kIsOptional<T>) {
    return s.take("null") || canonical_value<typename T::value_type>(s);
  } else if constexpr (VectorOf<T>::value) {
    if (!s.take('[')) return false;
    if (s.take(']')) return true;
    do {
      if (!canonical_value<typename T::value_type>(s)) return false;
    } while (s.take(','));
    return s.take(']');
  } else if constexpr (Enumeration<T>) {
    for (std::string_view name : wire_names(T{})) {
      if (s.quoted(name)) return true;
    }
    return false;
  } else if constexpr (Record<T> && !TaggedUnion<T>) {
    if (!s.take('{')) return false;
    CanonicalFields fields(s);
    // The field list only names the members here; nothing is read or written through them.
    T unused{};
    unused.fields(fields);
    return fields.sound() && s.take('}');
  } else {
    return false;  // maps and tagged unions: not modelled
  }
}

}  // namespace detail

// Whether `text` is to_json(v) for some T v.
template <class T>
bool is_canonical(std::string_view text) {
  detail::CanonicalScanner s(text);
  return detail::canonical_value<T>(s) && s.done();
}

}  // namespace wire_json
