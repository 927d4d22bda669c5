/*
 * Turns an attachment descriptor into a message payload, a fixed magic text followed by the
 * descriptor's JSON, and reads it back, giving nothing when either part does not match.
 */
#include "messenger_app/messaging/attachment_descriptor.h"

namespace messenger_app::messaging {

base::Bytes attachment_plaintext(const AttachmentDescriptor& descriptor) {
  std::string text = std::string(kAttachmentMagic) + wire_json::to_json(descriptor);
  return base::Bytes(text.begin(), text.end());
}

std::optional<AttachmentDescriptor> parse_attachment(base::ByteView payload) {
  // Checked first, because taking the magic's length from a shorter payload would run past its
  // end.
  if (payload.size() < kAttachmentMagic.size()) return std::nullopt;
  if (base::as_text(payload.first(kAttachmentMagic.size())) != kAttachmentMagic)
    return std::nullopt;
  auto descriptor =
      wire_json::from_json<AttachmentDescriptor>(payload.subspan(kAttachmentMagic.size()));
  if (!descriptor) return std::nullopt;
  return std::move(*descriptor);
}

}  // namespace messenger_app::messaging
