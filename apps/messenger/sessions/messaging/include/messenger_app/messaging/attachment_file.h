// The older form of an attachment chat row's body, "[attachment: … → <path>]", and which sealed
// media file it names. Pure functions; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace messenger_app::messaging {

// Whether the body has the older bracketed form "[attachment: …]" (the file's name, and perhaps
// the path of its sealed copy after " → "), which rows written before the descriptor keep.
bool bracketed_attachment(std::string_view body);

// The path after the last " → " of a body "[attachment: …]", unchecked; nothing for any
// other body.
std::optional<std::filesystem::path> attachment_path_of(std::string_view body);

// The path after the last " → " of the bracketed body, when its parent is `media_dir`
// (component by component), its extension is "tavm" and its stem is 64 lower-case hex digits.
std::optional<std::filesystem::path> attachment_file_of(std::string_view body,
                                                        const std::filesystem::path& media_dir);

}  // namespace messenger_app::messaging
