#include "json.h"

#include <set>
#include <vector>

namespace olm::detail {
namespace {

// Builds the tree from the parser's events as nlohmann's own builder does, and notes a key that
// comes twice within one object, which nlohmann would let overwrite the first.
class StrictTreeBuilder final : public nlohmann::json_sax<Json> {
 public:
  explicit StrictTreeBuilder(Json& root) : root_(root) {}

  bool repeated() const { return repeated_; }

  bool null() override { return put(nullptr) != nullptr; }
  bool boolean(bool value) override { return put(value) != nullptr; }
  bool number_integer(number_integer_t value) override { return put(value) != nullptr; }
  bool number_unsigned(number_unsigned_t value) override { return put(value) != nullptr; }
  bool number_float(number_float_t value, const string_t&) override {
    return put(value) != nullptr;
  }
  bool string(string_t& value) override { return put(value) != nullptr; }
  bool binary(binary_t& value) override { return put(Json::binary(value)) != nullptr; }

  bool start_object(std::size_t) override {
    open_.push_back(put(Json::object()));
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& key) override {
    if (!keys_.back().insert(key).second) repeated_ = true;
    member_ = &(*open_.back())[key];
    return true;
  }
  bool end_object() override {
    open_.pop_back();
    keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    open_.push_back(put(Json::array()));
    keys_.emplace_back();
    return true;
  }
  bool end_array() override { return end_object(); }

  bool parse_error(std::size_t, const std::string&, const Json::exception&) override {
    return false;
  }

 private:
  // Places a value where the text has it: the root, the next element, or the member just named.
  // Only the innermost open value changes, so the pointers to those around it stay valid.
  Json* put(Json value) {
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

  Json& root_;
  std::vector<Json*> open_;
  std::vector<std::set<std::string>> keys_;  // keys seen so far, for each open object or array
  Json* member_ = nullptr;
  bool repeated_ = false;
};

}  // namespace

base::Result<Json, Error> parse_json(std::string_view text, Error error) {
  Json tree;
  StrictTreeBuilder builder(tree);
  bool parsed = false;
  try {
    parsed =
        Json::sax_parse(text.begin(), text.end(), static_cast<nlohmann::json_sax<Json>*>(&builder));
  } catch (const Json::exception&) {
    parsed = false;
  }
  if (!parsed || builder.repeated()) {
    scrub(tree);
    return base::fail(error);
  }
  return tree;
}

void scrub(Json& tree) {
  if (tree.is_string()) {
    auto& text = tree.get_ref<std::string&>();
    base::wipe(text.data(), text.size());
  } else if (tree.is_structured()) {
    for (auto& child : tree) scrub(child);
  }
}

}  // namespace olm::detail
