#include "dom_parse.h"

#include <nlohmann/json.hpp>

namespace dom_codec {

std::optional<nlohmann::ordered_json> parse_dom(const std::string& text) {
  try {
    return nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace dom_codec
