// Compiled apart from the parser it serves (json.cpp): each half instantiates its own share of
// nlohmann's templates.
#include "strict_tree_builder.h"

namespace olm::detail {

bool StrictTreeBuilder::null() { return put(nullptr) != nullptr; }
bool StrictTreeBuilder::boolean(bool value) { return put(value) != nullptr; }
bool StrictTreeBuilder::number_integer(number_integer_t value) { return put(value) != nullptr; }
bool StrictTreeBuilder::number_unsigned(number_unsigned_t value) { return put(value) != nullptr; }
bool StrictTreeBuilder::number_float(number_float_t value, const string_t&) {
  return put(value) != nullptr;
}
bool StrictTreeBuilder::string(string_t& value) { return put(value) != nullptr; }
bool StrictTreeBuilder::binary(binary_t& value) { return put(Json::binary(value)) != nullptr; }

// The new container is placed first and its address pushed, so the values that follow are built
// directly inside the tree.
bool StrictTreeBuilder::start_object(std::size_t) {
  open_.push_back(put(Json::object()));
  keys_.emplace_back();
  return true;
}

bool StrictTreeBuilder::key(string_t& key) {
  // A repeat is only noted and parsing goes on; the caller has to ask repeated() afterwards.
  if (!keys_.back().insert(key).second) repeated_ = true;
  // Creates the member as null; the value that follows fills it through put.
  member_ = &(*open_.back())[key];
  return true;
}

bool StrictTreeBuilder::end_object() {
  open_.pop_back();
  keys_.pop_back();
  return true;
}

bool StrictTreeBuilder::start_array(std::size_t) {
  open_.push_back(put(Json::array()));
  // An array has no keys, but its empty set keeps both stacks the same height, so end_object can
  // close either kind.
  keys_.emplace_back();
  return true;
}

bool StrictTreeBuilder::end_array() { return end_object(); }

bool StrictTreeBuilder::parse_error(std::size_t, const std::string&, const Json::exception&) {
  // False tells the parser to stop.
  return false;
}

// Returns the address of the placed value, which the start methods push as the new innermost
// container.
Json* StrictTreeBuilder::put(Json value) {
  if (open_.empty()) {
    root_ = std::move(value);
    return &root_;
  }
  Json& parent = *open_.back();
  if (parent.is_array()) {
    parent.push_back(std::move(value));
    return &parent.back();
  }
  *member_ = std::move(value);
  return member_;
}

}  // namespace olm::detail
