/*
 * Recognises message bodies of the form "[attachment: name → path]" and pulls the path out, each
 * function adding a stricter check to the one before it.
 */
#include "messenger_app/messaging/attachment_file.h"

#include <algorithm>

namespace messenger_app::messaging {

namespace {

constexpr std::string_view kOpen = "[attachment: ";
constexpr std::string_view kArrow = " \u2192 ";

bool lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

bool bracketed_attachment(std::string_view body) {
  // The size must exceed the opening text, so that removing the opening and the closing bracket
  // below cannot underflow.
  return body.size() > kOpen.size() && body.starts_with(kOpen) && body.ends_with("]");
}

std::optional<std::filesystem::path> attachment_path_of(std::string_view body) {
  if (!bracketed_attachment(body)) return std::nullopt;
  std::string_view inner = body.substr(kOpen.size(), body.size() - kOpen.size() - 1);
  // The last arrow is taken, so a file name that itself contains one does not shift the start of
  // the path.
  size_t arrow = inner.rfind(kArrow);
  if (arrow == std::string_view::npos) return std::nullopt;
  return std::filesystem::path(inner.substr(arrow + kArrow.size()));
}

std::optional<std::filesystem::path> attachment_file_of(std::string_view body,
                                                        const std::filesystem::path& media_dir) {
  std::optional<std::filesystem::path> named = attachment_path_of(body);
  if (!named) return std::nullopt;
  const std::filesystem::path& path = *named;
  if (!path.has_parent_path()) return std::nullopt;
  // Compared component by component without normalising, so a path that reaches the directory
  // through ".." does not match.
  if (!std::ranges::equal(path.parent_path(), media_dir)) return std::nullopt;
  if (path.extension().native() != ".tavm") return std::nullopt;
  std::string stem = path.stem().native();
  if (stem.size() != 64 || !std::all_of(stem.begin(), stem.end(), lower_hex)) return std::nullopt;
  return path;
}

}  // namespace messenger_app::messaging
