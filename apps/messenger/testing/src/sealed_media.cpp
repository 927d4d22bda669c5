/*
 * Forwards to the media store and the attachment row builder with text turned into bytes, so that
 * a test can pass string literals.
 */
#include "messenger_app/testing/sealed_media.h"

#include "base/result.h"
#include "messenger_app/media/media_store.h"
#include "messenger_app/messaging/attachment_rows.h"

namespace messenger_app::testing {

std::filesystem::path store_sealed_media(const base::Secret<32>& media_key,
                                         const std::filesystem::path& dir,
                                         std::string_view media_name, std::string_view name,
                                         std::string_view mime, std::string_view content) {
  // MUST unwraps the store's Result, so the caller gets a bare path and has no failure to handle.
  return MUST(
      media::store_media_file(media_key, dir, media_name, name, mime, base::as_bytes(content)));
}

base::Bytes attachment_row_body(std::string_view filename, uint64_t size) {
  return messaging::attachment_row_body(filename, size);
}

}  // namespace messenger_app::testing
