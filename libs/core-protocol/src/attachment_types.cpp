#include <unordered_set>

#include "core_protocol/attachment/types.h"

namespace core_protocol::attachment::types {

std::string_view display(ManifestError error) {
  switch (error) {
    case ManifestError::Empty:
      return "attachment manifest is empty";
    case ManifestError::Mismatch:
      return "attachment manifest does not match its chunks";
    case ManifestError::DuplicateId:
      return "attachment manifest repeats a chunk id";
  }
  return "attachment manifest is invalid";
}

base::Result<void, ManifestError> AttachmentChunkManifest::validate() const {
  if (chunks.empty() || count == 0) return base::fail(ManifestError::Empty);
  if (count != chunks.size()) return base::fail(ManifestError::Mismatch);
  std::unordered_set<std::string_view> seen;
  seen.reserve(chunks.size());
  for (size_t i = 0; i < chunks.size(); ++i) {
    const AttachmentChunkRef& chunk = chunks[i];
    if (chunk.index != i) return base::fail(ManifestError::Mismatch);
    if (chunk.id.empty()) return base::fail(ManifestError::Empty);
    if (!seen.insert(chunk.id).second) return base::fail(ManifestError::DuplicateId);
  }
  return base::ok();
}

std::vector<std::string> AttachmentChunkManifest::ids_in_order() const {
  std::vector<std::string> ids;
  ids.reserve(chunks.size());
  for (const AttachmentChunkRef& chunk : chunks) ids.push_back(chunk.id);
  return ids;
}

}  // namespace core_protocol::attachment::types
