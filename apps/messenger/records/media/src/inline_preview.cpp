/*
 * Judges an attachment twice before its content is handed out. The size from stat goes to the
 * policy first, and only an Unchecked answer lets the file be opened and decrypted; the type found
 * inside it is then judged, and only an Inline state returns content.
 */
#include "messenger_app/media/inline_preview.h"

#include <sys/stat.h>

#include "messenger_app/media/mime_types.h"

namespace messenger_app::media {

namespace {

namespace policy = core_policy::attachment;

PreviewNotShown not_shown(const policy::AttachmentUiVerdict& verdict) {
  uint8_t reason = 3;
  if (verdict.refusal) reason = verdict.refusal->kind == core_policy::RefusalKind::Size ? 1 : 2;
  return {verdict.state, reason};
}

}  // namespace

Result<Preview> inline_preview(const MediaKey* key, const std::filesystem::path& media_file) {
  struct stat info {};
  if (::stat(media_file.c_str(), &info) != 0) return base::fail(MediaError::Io);
  // Size of the sealed file, slightly above the content's: nonce, tag, length prefixes, name and
  // type count too.
  const uint64_t size = uint64_t(info.st_size);
  auto first = policy::evaluate_attachment_ui_state({size, std::nullopt, key == nullptr});
  // The key test also guards the dereference below, whatever state the policy gave.
  if (key == nullptr || first.state != policy::AttachmentUiState::Unchecked)
    return Preview(not_shown(first));
  OpenedMedia opened = TRY(open_media_file(*key, media_file));
  std::string mime = opened.mime == "application/octet-stream"
                         ? std::string(mime_from_name(opened.name))
                         : std::move(opened.mime);
  auto second = policy::evaluate_attachment_ui_state({size, mime, false});
  if (second.state != policy::AttachmentUiState::Inline) return Preview(not_shown(second));
  return Preview(PreviewShown{std::move(mime), std::move(opened.content)});
}

}  // namespace messenger_app::media
