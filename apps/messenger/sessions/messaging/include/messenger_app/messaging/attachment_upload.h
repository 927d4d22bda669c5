// The bookkeeping of one attachment upload: which relay, by its position in the upload's
// target list, confirmed which chunk, and the progress it adds up to. Owned by the sender for
// one send; not shared between threads.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace messenger_app::messaging {

struct AttachmentUploadProgress {
  uint64_t uploaded_bytes = 0;
  uint64_t total_bytes = 0;
  uint32_t chunks_done = 0;
  uint32_t chunk_count = 0;

  bool operator==(const AttachmentUploadProgress&) const = default;
};

struct AttachmentUploadState {
  explicit AttachmentUploadState(std::string attachment_id)
      : attachment_id(std::move(attachment_id)) {}

  std::string attachment_id;
  uint64_t total_bytes = 0;                        // the ciphertext length, once split
  std::map<uint32_t, std::set<size_t>> confirmed;  // chunk index → relay positions
  uint32_t chunk_count = 0;                        // 0 until split, and for one blob

  // Chunks with at least one confirming relay; uploaded bytes are 0 without chunks, all when
  // every chunk is done, else 1 MiB per chunk done.
  AttachmentUploadProgress progress() const;
};

}  // namespace messenger_app::messaging
