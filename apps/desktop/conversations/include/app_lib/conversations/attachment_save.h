// The export of one stored attachment to a place the user chose: a path, or a document
// reference that the platform's content opener must open for writing. Free function on the
// caller's thread.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "messenger_app/face/texts.h"

namespace app_lib::attachment_save {

inline constexpr std::string_view kNoSaveDestination = "не указан путь сохранения";
inline constexpr std::string_view kDocumentNotWritable = "не удалось открыть документ для записи";
inline constexpr std::string_view kSaveFailedPrefix = "не удалось сохранить: ";

// Decrypts `media_file` (already checked to lie inside the attachments directory) into the
// trimmed `dest`, through the session's `texts`.
base::Result<void, std::string> save_attachment_to(messenger_app::face::Texts& texts,
                                                   const messenger_app::face::MediaKey& key,
                                                   const std::filesystem::path& media_file,
                                                   std::string_view dest);

}  // namespace app_lib::attachment_save
