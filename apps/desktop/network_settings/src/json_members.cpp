#include "app_lib/network_settings/json_members.h"

#include <nlohmann/json.hpp>

#include "json_dom_parse.h"

namespace app_lib::json_members {

std::optional<std::vector<std::string>> text_members(std::string_view text,
                                                     std::span<const std::string_view> names) {
  const std::optional<nlohmann::json> value = parse_dom(text);
  if (!value) return std::nullopt;
  std::vector<std::string> texts(names.size());
  if (!value->is_object()) return texts;
  for (size_t i = 0; i < names.size(); ++i) {
    auto found = value->find(names[i]);
    if (found != value->end() && found->is_string())
      texts[i] = found->get_ref<const std::string&>();
  }
  return texts;
}

std::optional<std::string> with_members(std::string_view object, std::span<const Member> members) {
  std::optional<nlohmann::json> value = parse_dom(object);
  if (!value || !value->is_object()) return std::nullopt;
  for (const Member& member : members) {
    nlohmann::json& slot = (*value)[std::string(member.name)];
    if (const auto* text = std::get_if<std::string>(&member.value))
      slot = *text;
    else
      slot = std::get<bool>(member.value);
  }
  return value->dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

}  // namespace app_lib::json_members
