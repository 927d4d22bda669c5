// The MIME type that a file name's extension suggests, for attachments whose sender gave none
// and for migrated files. Pure functions; any thread.
#pragma once

#include <optional>
#include <string_view>

namespace messenger_app::media {

// The text after the last dot of the final path component, or nothing when the component has
// no dot or its only dot is its first character.
std::optional<std::string_view> file_extension(std::string_view name);

// The image, audio and video types by extension (ASCII case ignored), else
// "application/octet-stream".
std::string_view mime_from_name(std::string_view name);

}  // namespace messenger_app::media
