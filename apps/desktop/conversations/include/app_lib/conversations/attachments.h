// Showing and exporting attachments: the containment rule that keeps every read and export
// inside the profile's attachments directory, the display name of an attachment row's body,
// the local file of a sent attachment, and the three commands (an inline data URL of a stored
// attachment, its export to a path the user chose, a data URL of a plain image file). The
// stored-attachment commands hold the AppState lock for their whole work; the rest are free
// functions on the caller's thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app_lib/picked_files.h"
#include "base/result.h"

namespace messenger_app::face {
class Texts;
}

namespace app_lib {

class AppHandle;
class AppState;
struct Backend;

inline constexpr std::string_view kAttachmentFileNotFound = "файл не найден";
inline constexpr std::string_view kNoAttachmentsDir = "нет каталога вложений";
inline constexpr std::string_view kOutsideAttachmentsDir = "путь вне каталога вложений";
inline constexpr std::string_view kAttachmentUndecryptable = "не удалось расшифровать вложение";
inline constexpr std::string_view kTooLargeForPreview = "слишком большой для превью";
inline constexpr std::string_view kPreviewUnavailable = "превью недоступно";
inline constexpr std::string_view kImageOver3Mb = "изображение больше 3 МБ";
inline constexpr std::string_view kImageKindNeeded = "нужен PNG/JPG/GIF/WEBP";
inline constexpr std::string_view kImageUnreadable = "не прочитать";
inline constexpr std::string_view kSaveDestinationNotPicked =
    "место сохранения не выбрано в диалоге";
// The largest plain image that read_image_data_url encodes.
inline constexpr uint64_t kMaxImageBytes = 3'145'728;

// The active profile's "attachments" directory.
std::filesystem::path attachments_dir(const Backend& backend);

// The canonical form of `path` (links and relative parts resolved) when it lies inside the
// canonical `dir`, compared component by component; the path is resolved first.
base::Result<std::filesystem::path, std::string> attachment_within(
    const std::filesystem::path& dir, const std::filesystem::path& path);

// The display name of a row body: the descriptor's `filename` after the magic (empty when it
// is missing or the JSON does not parse), or the name in the older "[attachment: …]" form;
// control characters become blanks and the ends are trimmed. Nothing for any other body.
std::optional<std::string> attachment_name(std::string_view body);

// For an outgoing descriptor body with a non-empty `blob_id`: its sealed media file in
// `media_dir` (as `texts` names it) while that is a regular file.
std::optional<std::string> sent_attachment_path(messenger_app::face::Texts& texts,
                                                const std::filesystem::path& media_dir,
                                                std::string_view direction, std::string_view body);

// "data:{mime};base64,{content}" of a stored attachment that the attachment policy lets the
// conversation show. The body runs under the state lock; the command on the blocking pool.
base::Result<std::string, std::string> read_attachment_data_url_in(Backend& backend,
                                                                   std::string_view path);
base::Result<std::string, std::string> read_attachment_data_url(const AppHandle& app,
                                                                std::string_view path);

// Decrypts the stored attachment `src` to `dest`, under the state lock. A plain `dest`
// (trimmed) must be one the save dialog returned in this run, else kSaveDestinationNotPicked.
base::Result<void, std::string> save_attachment_as(AppState& state, std::string_view src,
                                                   std::string_view dest);

// A data URL of a PNG, JPEG, GIF or WEBP file of at most kMaxImageBytes, typed by its
// extension and refused (kImageKindNeeded) unless its content begins as that type does. Only
// a path the open dialog answered in this run is read (else kFileNotPicked), so that no
// script in the page reaches other files. Takes no session lock.
base::Result<std::string, std::string> read_image_data_url(AppState& state, std::string_view path);

}  // namespace app_lib
