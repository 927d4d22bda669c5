#include "json_dom_parse.h"

#include <nlohmann/json.hpp>

namespace app_lib::json_members {

std::optional<nlohmann::json> parse_dom(std::string_view text) {
  nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace app_lib::json_members
