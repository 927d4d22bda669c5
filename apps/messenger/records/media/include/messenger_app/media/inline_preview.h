// Whether the conversation shows a stored attachment inline, and with which type and content:
// the attachment policy is asked by the sealed size before the file is opened, and again with
// the stored type. Free function on the caller's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include "base/secret.h"
#include "core_policy/attachment.h"
#include "messenger_app/media/media_store.h"

namespace messenger_app::media {

struct PreviewShown {
  std::string mime;
  base::SecretBytes content;
};

struct PreviewNotShown {
  core_policy::attachment::AttachmentUiState state;
  uint8_t reason_code = 3;  // 1 too large, 2 not an image, audio or video type, 3 no refusal

  bool operator==(const PreviewNotShown&) const = default;
};

using Preview = std::variant<PreviewShown, PreviewNotShown>;

// Without a key the answer is the locked state. A stored type "application/octet-stream" is
// replaced by the one the stored name suggests. Io when the file's metadata cannot be read;
// open_media_file's errors otherwise.
Result<Preview> inline_preview(const MediaKey* key, const std::filesystem::path& media_file);

}  // namespace messenger_app::media
