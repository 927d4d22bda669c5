// The chunk manifest of an attachment: its chunks in order, with the check that a received
// manifest is whole and consistent, and its JSON form (every key required, unknown keys
// skipped). Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace core_protocol::attachment::types {

enum class ManifestError {
  Empty,        // no chunks, a count of 0, or a chunk with an empty id
  Mismatch,     // the count or a chunk's index disagrees with the list
  DuplicateId,  // a chunk id that an earlier chunk already has
};

std::string_view display(ManifestError error);

struct AttachmentChunkRef {
  static constexpr std::string_view kJsonName = "AttachmentChunkRef";
  std::string id;
  uint32_t index = 0;

  template <class V>
  void fields(V& v) {
    v("id", id);
    v("index", index);
  }

  bool operator==(const AttachmentChunkRef&) const = default;
};

struct AttachmentChunkManifest {
  static constexpr std::string_view kJsonName = "AttachmentChunkManifest";
  std::string attachment_id;
  uint32_t count = 0;
  std::vector<AttachmentChunkRef> chunks;

  template <class V>
  void fields(V& v) {
    v("attachment_id", attachment_id);
    v("count", count);
    v("chunks", chunks);
  }

  // Valid when the list is non-empty, `count` is its length, chunk i has index i, and the ids
  // are non-empty and distinct; the first fault in list order decides the error.
  base::Result<void, ManifestError> validate() const;
  // The chunk ids in list order, which is the index order of a valid manifest.
  std::vector<std::string> ids_in_order() const;

  bool operator==(const AttachmentChunkManifest&) const = default;
};

}  // namespace core_protocol::attachment::types
