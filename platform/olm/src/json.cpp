/*
 * Parses JSON text through a strict tree builder and wipes the strings of trees that may hold
 * secrets.
 */
#include "json.h"

#include "strict_tree_builder.h"

namespace olm::detail {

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
  // A failed parse can leave secrets in the half-built tree, so it is scrubbed before returning.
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
