/*
 * Exports a stored attachment to a destination given as text, either a content URI or a filesystem
 * path. Each kind has its own export call on face::Texts, and both results pass through
 * exported(), which turns a MediaError into a prefixed text.
 */
#include "app_lib/conversations/attachment_save.h"

#include <string>

#include "base/utf8.h"
#include "messenger_app/face/texts.h"
#include "picked_content/picked_content.h"

namespace app_lib::attachment_save {
namespace {

namespace face = messenger_app::face;

base::Result<void, std::string> exported(base::Result<void, face::MediaError> saved) {
  if (!saved)
    return base::fail(std::string(kSaveFailedPrefix) + std::string(face::display(saved.error())));
  return base::ok();
}

}  // namespace

base::Result<void, std::string> save_attachment_to(face::Texts& texts, const face::MediaKey& key,
                                                   const std::filesystem::path& media_file,
                                                   std::string_view dest) {
  namespace picked = picked_content;
  std::string_view target = base::trim(dest);
  // Tested after trimming, so a destination of blanks alone is refused here and never reaches an
  // export as a path.
  if (target.empty()) return base::fail(std::string(kNoSaveDestination));
  if (picked::is_content_uri(target)) {
    auto document = picked::open_content(target, /*writable=*/true);
    if (!document) return base::fail(std::string(kDocumentNotWritable));
    // The opened document's file is handed over to the export, so nothing here may use it
    // afterwards.
    return exported(
        texts.export_media_to_open_document(key, media_file, std::move(document->file)));
  }
  return exported(texts.export_media_file(key, media_file, std::filesystem::path(target)));
}

}  // namespace app_lib::attachment_save
