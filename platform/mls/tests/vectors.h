// Loading of the official interoperability vectors kept under tests/vectors, and hex helpers.
// A vector file is read through Vector, a view of one of its values; nlohmann is compiled once,
// in vectors.cpp, since its parser and conversions cost each test file seconds of compilation.
// A missing member, an index out of range or a value of another type throws as nlohmann does,
// which fails the test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/bytes.h"
#include "base/encoding.h"
#include "base/result.h"

namespace mls::testing {

// One value of a loaded vector file; copies share the file's tree.
class Vector {
 public:
  class Iterator;

  Vector operator[](std::string_view key) const;
  Vector operator[](size_t index) const;
  // Members of an object or elements of an array; 0 for null.
  size_t size() const;
  bool empty() const { return size() == 0; }
  bool is_null() const;

  std::string text() const;
  uint64_t number() const;
  std::vector<uint32_t> numbers() const;

  // The value as a string, an unsigned number or a list of them.
  template <class T>
  T get() const {
    if constexpr (std::is_same_v<T, std::string>) {
      return text();
    } else if constexpr (std::is_same_v<T, std::vector<uint32_t>>) {
      return numbers();
    } else {
      static_assert(std::is_integral_v<T>, "a vector holds strings and unsigned numbers");
      return static_cast<T>(number());
    }
  }

  // The elements of an array (or the members of an object) in their order.
  Iterator begin() const;
  Iterator end() const;

 private:
  friend Vector load_vectors(const std::string& name);
  Vector(std::shared_ptr<const nlohmann::json> root, const nlohmann::json* node)
      : root_(std::move(root)), node_(node) {}
  Vector element(size_t index) const;

  std::shared_ptr<const nlohmann::json> root_;
  const nlohmann::json* node_;
};

class Vector::Iterator {
 public:
  Iterator(const Vector& parent, size_t index) : parent_(parent), index_(index) {}
  Vector operator*() const { return parent_.element(index_); }
  Iterator& operator++() {
    ++index_;
    return *this;
  }
  bool operator!=(const Iterator& other) const { return index_ != other.index_; }

 private:
  const Vector& parent_;
  size_t index_;
};

inline Vector::Iterator Vector::begin() const { return Iterator(*this, 0); }
inline Vector::Iterator Vector::end() const { return Iterator(*this, size()); }

// The tree of tests/vectors/<name>.
Vector load_vectors(const std::string& name);

inline base::Bytes hex(const Vector& value) { return MUST(base::from_hex(value.text())); }
inline base::Bytes hex(const char* text) { return MUST(base::from_hex(text)); }
inline std::string hex_of(base::ByteView bytes) { return base::to_hex(bytes); }

}  // namespace mls::testing
