/*
 * Keeps one nlohmann ordered_json value behind JsonTree and reaches its parts by JSON pointer.
 * Reads and append look the value up with at, which throws when the pointer names nothing, while
 * set and set_string use operator[], which can create it. The copies, moves and destructor are
 * defined here because unique_ptr needs the complete Tree. A moved-from tree holds null and may
 * only be assigned to or destroyed.
 */
#include "base/testing/json_tree.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace base::testing {

using Json = nlohmann::ordered_json;

struct JsonTree::Tree {
  Json root;
};

namespace {

Json::json_pointer pointer_of(std::string_view pointer) {
  return Json::json_pointer(std::string(pointer));
}

}  // namespace

JsonTree::JsonTree(std::string_view text)
    : tree_(std::make_unique<Tree>(Tree{Json::parse(text.begin(), text.end())})) {}
JsonTree::JsonTree(const JsonTree& other) : tree_(std::make_unique<Tree>(*other.tree_)) {}
JsonTree& JsonTree::operator=(const JsonTree& other) {
  if (this != &other) tree_ = std::make_unique<Tree>(*other.tree_);
  return *this;
}
JsonTree::JsonTree(JsonTree&&) noexcept = default;
JsonTree& JsonTree::operator=(JsonTree&&) noexcept = default;
JsonTree::~JsonTree() = default;

std::string JsonTree::dump(std::string_view pointer) const {
  return tree_->root.at(pointer_of(pointer)).dump();
}

std::string JsonTree::string_at(std::string_view pointer) const {
  return tree_->root.at(pointer_of(pointer)).get_ref<const std::string&>();
}

size_t JsonTree::size(std::string_view pointer) const {
  return tree_->root.at(pointer_of(pointer)).size();
}

std::vector<std::string> JsonTree::keys(std::string_view pointer) const {
  const Json& object = tree_->root.at(pointer_of(pointer));
  // items would also walk an array, giving its indexes as names, so anything but an object is
  // refused first.
  if (!object.is_object()) throw std::invalid_argument("not an object: " + std::string(pointer));
  std::vector<std::string> out;
  for (const auto& item : object.items()) out.push_back(item.key());
  return out;
}

void JsonTree::set(std::string_view pointer, std::string_view value) {
  // The right side of an assignment is evaluated first, so bad JSON text throws before the pointer
  // creates anything.
  tree_->root[pointer_of(pointer)] = Json::parse(value.begin(), value.end());
}

void JsonTree::set_string(std::string_view pointer, std::string_view text) {
  // Stored without parsing: the text 12 becomes the string "12", not a number.
  tree_->root[pointer_of(pointer)] = std::string(text);
}

void JsonTree::append(std::string_view pointer, std::string_view value) {
  tree_->root.at(pointer_of(pointer)).push_back(Json::parse(value.begin(), value.end()));
}

void JsonTree::erase(std::string_view pointer) {
  const auto path = pointer_of(pointer);
  // The whole document has no parent to be erased from and no last name for back to return.
  if (path.empty()) throw std::invalid_argument("cannot erase the whole tree");
  Json& parent = tree_->root.at(path.parent_pointer());
  // An array element is refused like a missing member. Erasing by key returns how many members
  // went, 0 for an unknown name.
  if (!parent.is_object() || parent.erase(path.back()) != 1)
    throw std::out_of_range("no member at " + std::string(pointer));
}

}  // namespace base::testing
