#include "app_lib/conversations/previews.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <optional>

#include "app_lib/conversations/attachments.h"

namespace app_lib {
namespace {

constexpr std::array<std::string_view, 5> kVoiceExtensions = {".ogg", ".wav", ".opus", ".m4a",
                                                               ".webm"};

// Whether "_m" is the integer 1: a JSON number without fraction or exponent.
bool structured_mark(const nlohmann::json& object) {
  auto mark = object.find("_m");
  if (mark == object.end()) return false;
  if (mark->is_number_unsigned()) return mark->get<uint64_t>() == 1;
  if (mark->is_number_integer()) return mark->get<int64_t>() == 1;
  return false;
}

std::pair<std::string_view, std::string> structured_parts(const nlohmann::json& object) {
  auto kind = object.find("t");
  if (kind == object.end() || !kind->is_string()) return {"", ""};
  const auto& word = kind->get_ref<const std::string&>();
  if (word == "del") return {"del", ""};
  if (word == "react") return {"react", ""};
  if (word == "profile") return {"profile", ""};
  if (word == "text" || word == "edit") {
    auto text = object.find("text");
    if (text != object.end() && text->is_string()) return {"text", text->get<std::string>()};
    return {"text", ""};
  }
  return {"", ""};
}

bool voice_name(std::string_view name) {
  std::string lower(name);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::ranges::any_of(kVoiceExtensions,
                             [&](std::string_view ext) { return lower.ends_with(ext); });
}

// The parsed body when it is a structured one: a JSON object whose "_m" is the integer 1.
std::optional<nlohmann::json> structured(std::string_view body) {
  auto parsed = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object() || !structured_mark(parsed)) return std::nullopt;
  return parsed;
}

std::pair<std::string_view, std::string> unstructured_parts(std::string_view body) {
  if (auto name = attachment_name(body)) return {voice_name(*name) ? "voice" : "file", *name};
  if (body.find("TATT01") != std::string_view::npos) return {"file", ""};
  return {"text", std::string(body)};
}

}  // namespace

std::pair<std::string_view, std::string> preview_parts(std::string_view body) {
  if (auto object = structured(body)) return structured_parts(*object);
  return unstructured_parts(body);
}

std::string preview_text(std::string_view body) {
  auto [kind, preview_body] = preview_parts(body);
  if (kind == "del") return "🗑 удалено";
  if (kind == "react") return "👍 реакция";
  if (kind == "profile") return "👤 профиль";
  if (kind == "voice") return "🎤 Голосовое";
  if (kind == "file") {
    auto name = attachment_name(body);
    return name && !name->empty() ? "📎 " + *name : "📎 файл";
  }
  return preview_body;
}

std::optional<std::string> searchable_text(std::string_view body) {
  if (auto object = structured(body)) {
    auto kind = object->find("t");
    if (kind == object->end() || *kind != "text") return std::nullopt;
    auto text = object->find("text");
    if (text == object->end() || !text->is_string()) return std::nullopt;
    return text->get<std::string>();
  }
  auto [kind, preview_body] = unstructured_parts(body);
  if (kind == "text" || kind == "file" || kind == "voice") return std::move(preview_body);
  return std::nullopt;
}

}  // namespace app_lib
