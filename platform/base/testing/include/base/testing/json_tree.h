// A JSON document that tests read and change by JSON pointer ("/a/0/b", "" for the whole), with
// object members kept in their order. nlohmann is compiled once, in json_tree.cpp: parsing,
// writing and the conversions of each key and value type cost a test file seconds of compilation.
// Bad JSON text, or a pointer to nothing where a value must be, throws as nlohmann does, which
// fails the test. One tree per thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace base::testing {

class JsonTree {
 public:
  explicit JsonTree(std::string_view text);
  JsonTree(const JsonTree& other);
  JsonTree& operator=(const JsonTree& other);
  JsonTree(JsonTree&&) noexcept;
  JsonTree& operator=(JsonTree&&) noexcept;
  ~JsonTree();

  // Compact text of the value at `pointer`, members in their order.
  std::string dump(std::string_view pointer = "") const;
  // The string at `pointer`; throws if it is not a string.
  std::string string_at(std::string_view pointer) const;
  // Members of an object or elements of an array.
  size_t size(std::string_view pointer = "") const;
  // Member names of the object at `pointer`, in their order.
  std::vector<std::string> keys(std::string_view pointer = "") const;

  // Sets the value at `pointer` (created if missing) to the JSON text `value`.
  void set(std::string_view pointer, std::string_view value);
  // Sets the value at `pointer` (created if missing) to the string `text`.
  void set_string(std::string_view pointer, std::string_view text);
  // Appends the JSON text `value` to the array at `pointer`.
  void append(std::string_view pointer, std::string_view value);
  // Removes the member that `pointer` names from its object.
  void erase(std::string_view pointer);

 private:
  struct Tree;
  std::unique_ptr<Tree> tree_;
};

}  // namespace base::testing
