/*
 * Derives upload progress from the relay confirmations, counting a chunk as done once at least one
 * relay holds it.
 */
#include "messenger_app/messaging/attachment_upload.h"

#include "messenger_app/messaging/attachment_content.h"

namespace messenger_app::messaging {

AttachmentUploadProgress AttachmentUploadState::progress() const {
  AttachmentUploadProgress out{.total_bytes = total_bytes, .chunk_count = chunk_count};
  for (const auto& [index, relays] : confirmed) {
    if (!relays.empty()) ++out.chunks_done;
  }
  if (chunk_count == 0) {
    out.uploaded_bytes = 0;
  } else if (out.chunks_done == chunk_count) {
    // The last chunk may be shorter than the rest, so multiplying by the chunk size could
    // overshoot the total.
    out.uploaded_bytes = total_bytes;
  } else {
    out.uploaded_bytes = uint64_t(out.chunks_done) * kAttachmentChunkSize;
  }
  return out;
}

}  // namespace messenger_app::messaging
