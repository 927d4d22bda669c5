/*
 * Works out from a message body what to show in a chat list, what a search may match, and which
 * earlier message the body changes. A body is first tried as a structured JSON object; if it is
 * not one, it is read as an attachment or plain text. The search reads these answers together: a
 * revision names its target, and sender_message_id gives the id that target is matched with. All
 * of it works on the body alone, with no store or lock.
 */
#include "app_lib/conversations/previews.h"

#include <algorithm>
#include <array>
#include <optional>

#include "app_lib/conversations/attachments.h"
#include "json/members.h"

namespace app_lib {
namespace {

// Written in lower case with the dot, because voice_name lowers the name before comparing its end
// with them.
constexpr std::array<std::string_view, 5> kVoiceExtensions = {".ogg", ".wav", ".opus", ".m4a",
                                                               ".webm"};

std::pair<std::string_view, std::string> structured_parts(const wire_json::Members& object) {
  auto word = object.string("t");
  if (!word) return {"", ""};
  if (*word == "del") return {"del", ""};
  if (*word == "react") return {"react", ""};
  if (*word == "profile") return {"profile", ""};
  // An edit is previewed by its new text, like an ordinary message. A structured body of another
  // type gives an empty kind, and so an empty preview.
  if (*word == "text" || *word == "edit") return {"text", object.string("text").value_or("")};
  return {"", ""};
}

// A recording made in the program: "voice-<hex>.<ext>", or "voice.<ext>" on a row refused
// before it was stored, in any case; any other audio file is a file.
bool voice_name(std::string_view name) {
  std::string lower(name);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  const auto ext = std::ranges::find_if(
      kVoiceExtensions, [&](std::string_view e) { return lower.ends_with(e); });
  if (ext == kVoiceExtensions.end()) return false;
  // Example: "Voice-1A.OGG" is lowered to "voice-1a.ogg", the stem is "voice-1a", and "1a" is all
  // hex digits, so it is a recording. "voice-.ogg" leaves a stem of 6 characters with nothing
  // after the dash and is a file.
  std::string_view stem = std::string_view(lower).substr(0, lower.size() - ext->size());
  if (stem == "voice") return true;
  if (!stem.starts_with("voice-") || stem.size() == 6) return false;
  return stem.substr(6).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The body's members when it is a structured one: a JSON object whose "_m" is the integer 1.
std::optional<wire_json::Members> structured(std::string_view body) {
  auto members = wire_json::Members::of(body);
  if (!members || members->integer("_m") != 1) return std::nullopt;
  return members;
}

std::pair<std::string_view, std::string> unstructured_parts(std::string_view body) {
  if (auto name = attachment_name(body)) return {voice_name(*name) ? "voice" : "file", *name};
  // A body that carries the marker but yields no attachment name is still shown as a file, so its
  // raw content never appears as text.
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
    // A missing or empty name falls back to the general word for a file.
    return name && !name->empty() ? "📎 " + *name : "📎 файл";
  }
  return preview_body;
}

std::optional<std::string> searchable_text(std::string_view body) {
  if (auto object = structured(body)) {
    // Edits are left out as well as reactions and profiles: the search takes an edit through
    // revision_of and applies its text to the message it targets.
    if (object->string("t") != "text") return std::nullopt;
    return object->string("text");
  }
  // Attachments are searchable by file name; one without a name gives an empty text.
  auto [kind, preview_body] = unstructured_parts(body);
  if (kind == "text" || kind == "file" || kind == "voice") return std::move(preview_body);
  return std::nullopt;
}

std::optional<Revision> revision_of(std::string_view body) {
  auto object = structured(body);
  if (!object) return std::nullopt;
  auto kind = object->string("t");
  auto target = object->string("target");
  if (!target || target->empty()) return std::nullopt;
  // A Revision without text means a deletion, and the search relies on that to drop the message.
  // An edit lacking its text must therefore give no revision at all, which the check below
  // ensures.
  if (kind == "del") return Revision{.target = std::move(*target)};
  auto text = object->string("text");
  if (kind != "edit" || !text) return std::nullopt;
  return Revision{.target = std::move(*target), .text = std::move(text)};
}

std::optional<std::string> sender_message_id(std::string_view body) {
  auto object = structured(body);
  if (!object || object->string("t") != "text") return std::nullopt;
  auto cid = object->string("cid");
  // An empty id counts as none, just as revision_of refuses an empty target, so the two can never
  // match on an empty string.
  if (!cid || cid->empty()) return std::nullopt;
  return cid;
}

}  // namespace app_lib
