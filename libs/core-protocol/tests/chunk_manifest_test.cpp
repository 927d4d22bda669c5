#include <gtest/gtest.h>

#include "core_protocol/attachment/types.h"
#include "json/codec.h"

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

using wire_json::JsonErrorKind;

TEST(ChunkManifestJson, WritesKeysInOrderAndReadsBack) {
  auto m = manifest(2, {{"c0", 0}, {"c1", 1}});
  const std::string json = wire_json::to_json(m);
  EXPECT_EQ(json, R"({"attachment_id":"att-1","count":2,"chunks":[{"id":"c0","index":0},)"
                  R"({"id":"c1","index":1}]})");
  auto back = wire_json::from_json<AttachmentChunkManifest>(std::string_view(json));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, m);

  auto extra = wire_json::from_json<AttachmentChunkManifest>(std::string_view(
      R"({"chunks":[{"index":0,"id":"c0","size":9}],"count":1,"attachment_id":"a","v":2})"));
  ASSERT_TRUE(extra.has_value());
  EXPECT_EQ(*extra, (AttachmentChunkManifest{"a", 1, {{"c0", 0}}}));
}

TEST(ChunkManifestJson, RefusesIncompleteOrMistypedRecords) {
  struct Case {
    const char* json;
    JsonErrorKind kind;
  } cases[] = {
      {R"({"count":1,"chunks":[]})", JsonErrorKind::MissingField},
      {R"({"attachment_id":"a","chunks":[]})", JsonErrorKind::MissingField},
      {R"({"attachment_id":"a","count":1})", JsonErrorKind::MissingField},
      {R"({"attachment_id":"a","count":1,"chunks":[{"id":"c"}]})", JsonErrorKind::MissingField},
      {R"({"attachment_id":"a","count":1,"chunks":[{"index":0}]})", JsonErrorKind::MissingField},
      {R"({"attachment_id":"a","count":1,"count":1,"chunks":[]})", JsonErrorKind::DuplicateField},
      {R"({"attachment_id":"a","count":"1","chunks":[]})", JsonErrorKind::WrongType},
      {R"({"attachment_id":"a","count":-1,"chunks":[]})", JsonErrorKind::OutOfRange},
      {R"({"attachment_id":"a","count":4294967296,"chunks":[]})", JsonErrorKind::OutOfRange},
      {R"({"attachment_id":"a","count":1,"chunks":{}})", JsonErrorKind::WrongType},
  };
  for (const auto& c : cases) {
    auto m = wire_json::from_json<AttachmentChunkManifest>(std::string_view(c.json));
    ASSERT_FALSE(m.has_value()) << c.json;
    EXPECT_EQ(m.error().kind, c.kind) << c.json << ": " << display(m.error());
  }
  auto missing = wire_json::from_json<AttachmentChunkManifest>(std::string_view(R"({})"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(display(missing.error()).find("missing field"), std::string::npos);
}

}  // namespace
}  // namespace core_protocol::attachment::types
