/*
 * Looks up headers and path parameters in a Request and recognises JSON content types. Lookups
 * scan in order and return the first match as a view into the Request's own strings, so a result
 * must not outlive the Request or a change to that field.
 */
#include "http/server/message.h"

#include <cctype>

namespace http::server {

namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::string_view> Request::header(std::string_view name) const {
  for (const auto& field : headers) {
    if (equal_ignoring_case(field.name, name)) return std::string_view(field.value);
  }
  return std::nullopt;
}

std::optional<std::string_view> Request::param(std::string_view name) const {
  // Unlike header names, parameter names are compared exactly, case included.
  for (const auto& [key, value] : params) {
    if (key == name) return std::string_view(value);
  }
  return std::nullopt;
}

bool has_json_content_type(const Request& request) {
  auto value = request.header("content-type");
  if (!value) return false;
  // Without a ";" the find gives npos and substr keeps the whole value.
  std::string_view mime = trim(value->substr(0, value->find(';')));
  auto slash = mime.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view type = mime.substr(0, slash);
  std::string_view subtype = mime.substr(slash + 1);
  if (!equal_ignoring_case(type, "application")) return false;
  if (equal_ignoring_case(subtype, "json")) return true;
  // "problem+json" has 12 characters and ends in "+json", so it passes; a bare "+json" has exactly
  // 5 and is refused for want of a name before the suffix.
  return subtype.size() > 5 && equal_ignoring_case(subtype.substr(subtype.size() - 5), "+json");
}

}  // namespace http::server
