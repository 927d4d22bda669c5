/*
 * Maps a file name to a MIME type by cutting out its extension, folding it to lower case and
 * searching a small table. Anything without a match gets the general binary type, so callers
 * always receive a usable string.
 */
#include "messenger_app/media/mime_types.h"

#include <array>
#include <string>
#include <utility>

#include "base/utf8.h"

namespace messenger_app::media {

namespace {

// Keys must be lower case to match the folded extension. The count must equal the rows: a spare
// one would be an empty pair, matching the empty extension of "name.".
constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kTypes{{
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"heic", "image/heic"},
    {"heif", "image/heif"},
    {"ogg", "audio/ogg"},
    {"opus", "audio/ogg"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"m4a", "audio/mp4"},
    {"aac", "audio/mp4"},
    {"webm", "audio/webm"},
    {"mp4", "video/mp4"},
    {"m4v", "video/mp4"},
    {"mov", "video/quicktime"},
    {"ogv", "video/ogg"},
}};
constexpr std::string_view kOctetStream = "application/octet-stream";

}  // namespace

std::optional<std::string_view> file_extension(std::string_view name) {
  size_t slash = name.rfind('/');
  std::string_view component = slash == std::string_view::npos ? name : name.substr(slash + 1);
  size_t dot = component.rfind('.');
  // "a/b.tar.gz" gives "gz", ".png" gives nothing, and "name." gives an empty extension.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return component.substr(dot + 1);
}

std::string_view mime_from_name(std::string_view name) {
  std::optional<std::string_view> extension = file_extension(name);
  if (!extension || !base::valid_utf8(*extension)) return kOctetStream;
  const std::string folded = base::ascii_lower(*extension);
  for (const auto& [known, type] : kTypes) {
    if (folded == known) return type;
  }
  return kOctetStream;
}

}  // namespace messenger_app::media
