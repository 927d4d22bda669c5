#include <gtest/gtest.h>

#include "core_protocol/attachment/types.h"

namespace core_protocol::attachment::types {
namespace {

AttachmentChunkManifest manifest(uint32_t count, std::vector<AttachmentChunkRef> chunks) {
  return {"att-1", count, std::move(chunks)};
}

TEST(ChunkManifest, ValidationTable) {
  struct Case {
    const char* name;
    AttachmentChunkManifest manifest;
    std::optional<ManifestError> error;
  } cases[] = {
      {"indexes 0, 1, 2 and count 3", manifest(3, {{"a", 0}, {"b", 1}, {"c", 2}}), std::nullopt},
      {"single chunk", manifest(1, {{"a", 0}}), std::nullopt},
      {"no chunks", manifest(0, {}), ManifestError::Empty},
      {"no chunks but a count", manifest(2, {}), ManifestError::Empty},
      {"count 0 with chunks", manifest(0, {{"a", 0}}), ManifestError::Empty},
      {"count 4 for three chunks", manifest(4, {{"a", 0}, {"b", 1}, {"c", 2}}),
       ManifestError::Mismatch},
      {"count 2 for three chunks", manifest(2, {{"a", 0}, {"b", 1}, {"c", 2}}),
       ManifestError::Mismatch},
      {"indexes 0, 2, 1", manifest(3, {{"a", 0}, {"b", 2}, {"c", 1}}), ManifestError::Mismatch},
      {"indexes from 1", manifest(2, {{"a", 1}, {"b", 2}}), ManifestError::Mismatch},
      {"same id twice", manifest(2, {{"a", 0}, {"a", 1}}), ManifestError::DuplicateId},
      {"empty id", manifest(2, {{"a", 0}, {"", 1}}), ManifestError::Empty},
      // The first fault in list order decides.
      {"empty id before a bad index", manifest(3, {{"", 0}, {"b", 5}, {"c", 2}}),
       ManifestError::Empty},
      {"bad index before a duplicate", manifest(3, {{"a", 0}, {"a", 7}, {"c", 2}}),
       ManifestError::Mismatch},
  };
  for (const auto& c : cases) {
    auto result = c.manifest.validate();
    if (c.error) {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(result.has_value()) << c.name;
    }
  }
}

TEST(ChunkManifest, IdsInListOrder) {
  EXPECT_EQ(manifest(3, {{"x", 0}, {"y", 1}, {"z", 2}}).ids_in_order(),
            (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_TRUE(manifest(0, {}).ids_in_order().empty());
}

TEST(ChunkManifest, ErrorTexts) {
  EXPECT_EQ(display(ManifestError::Empty), "attachment manifest is empty");
  EXPECT_EQ(display(ManifestError::Mismatch), "attachment manifest does not match its chunks");
  EXPECT_EQ(display(ManifestError::DuplicateId), "attachment manifest repeats a chunk id");
}

}  // namespace
}  // namespace core_protocol::attachment::types
