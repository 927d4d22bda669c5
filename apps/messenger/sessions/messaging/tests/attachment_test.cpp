/*
 * Tests the way of an attachment from file bytes to chat row: sealing, splitting into chunks,
 * upload progress, the descriptor's text forms, repair of interrupted sends, and the receipts and
 * local copy kept afterwards. The content and descriptor tests work on plain values, with fixed
 * vectors where the exact bytes matter. The row tests share a fixture whose profile supplies the
 * database, the history key and a directory.
 */
#include <gtest/gtest.h>

#include "base/encoding.h"
#include "json/codec.h"
#include "messenger_app/media/media_store.h"
#include "messenger_app/messaging/attachment_content.h"
#include "messenger_app/messaging/attachment_descriptor.h"
#include "messenger_app/messaging/attachment_rows.h"
#include "messenger_app/messaging/attachment_upload.h"
#include "messenger_app/messaging/waiting_letters.h"
#include "messenger_store/chats.h"
#include "messenger_app/testing/trust_profile.h"

namespace {

using namespace messenger_app::testing;
using namespace messenger_app::messaging;
namespace store = messenger_store;
namespace media = messenger_app::media;

constexpr size_t kMiB = 1048576;

// A ciphertext whose byte i is i mod 251.
base::Bytes pattern(size_t size) {
  // A mebibyte is 4177 * 251 + 149 bytes, so the second chunk starts at value 149, not 0.
  // Neighbouring chunks therefore differ, which the split needs; a period of 256 would make them
  // identical.
  base::Bytes out(size);
  for (size_t i = 0; i < size; ++i) out[i] = uint8_t(i % 251);
  return out;
}

TEST(AttachmentContent, SealsTheWholeFileUnderItsKeyAndNonce) {
  AttachmentContentKey key;
  for (size_t i = 0; i < 32; ++i) key.span()[i] = uint8_t(i + 1);
  AttachmentNonce nonce{};
  for (size_t i = 0; i < 24; ++i) nonce[i] = uint8_t(0x40 + i);
  // Key and nonce are fixed so that the output can be compared byte for byte. The 40-byte text
  // gives 56 bytes: the text's length plus a 16-byte tag.
  EncryptedAttachment sealed = encrypt_attachment_with(
      std::move(key), nonce, base::as_bytes("tavrin attachment content: a small file\n"));
  // Python: HChaCha20 and cryptography's ChaCha20Poly1305; the id from b3sum.
  EXPECT_EQ(base::to_hex(sealed.ciphertext),
            "7b6c4281be98a06df607a4e2c1dc235a2d1c5ea64395594a2894e3e37e42726e"
            "adfa8285a03ee9ff31c55518359ca62f10df095ef98eb747");
  EXPECT_EQ(sealed.blob_id, "8bc1387e2b2e11173262991f47883ab835c015b0835eaa75f3f5ea319efe6597");

  // The same content sealed twice must share neither key, nonce nor id, so equal files cannot be
  // matched by their blob ids.
  EncryptedAttachment a = encrypt_attachment(base::as_bytes("same"));
  EncryptedAttachment b = encrypt_attachment(base::as_bytes("same"));
  EXPECT_NE(a.key, b.key);
  EXPECT_NE(a.nonce, b.nonce);
  EXPECT_NE(a.blob_id, b.blob_id);
  EXPECT_EQ(a.ciphertext.size(), 4u + 16u);
  // The blob id is taken over the ciphertext, so it can be checked without the key.
  EXPECT_EQ(a.blob_id, content_id(a.ciphertext));
}

TEST(AttachmentContent, SplitsIntoAddressedMebibyteViews) {
  // b3sum of the pieces of pattern(1,048,577).
  const std::string first = "74cb441fd087764ca9c3694da742ebe30cbeb3060a17009ca81825c7a8d10343";
  const std::string last = "48466bee526f88461838b900c45f868ad55af9e9c6fa5487aab44e5d5abe0dc3";
  struct Case {
    const char* name;
    base::Bytes ciphertext;
    std::vector<size_t> sizes;  // empty: no split
  };
  // The last case is refused although it is not empty: its first two pieces are both a mebibyte of
  // zeros and would get the same id.
  const Case cases[] = {
      {"one over", pattern(kMiB + 1), {kMiB, 1}},
      {"two whole", pattern(2 * kMiB), {kMiB, kMiB}},
      {"one byte", pattern(1), {1}},
      {"empty", {}, {}},
      {"repeated piece", base::Bytes(2 * kMiB + 5, 0), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto chunks = split_ciphertext_into_chunks(c.ciphertext);
    // An empty size list means that no split is expected, and the loop then moves on before
    // touching the result.
    ASSERT_EQ(chunks.has_value(), !c.sizes.empty());
    if (!chunks) continue;
    ASSERT_EQ(chunks->size(), c.sizes.size());
    for (size_t i = 0; i < chunks->size(); ++i) {
      const CiphertextChunk& chunk = (*chunks)[i];
      EXPECT_EQ(chunk.index, i);
      EXPECT_EQ(chunk.bytes.size(), c.sizes[i]);
      EXPECT_EQ(chunk.bytes.data(), c.ciphertext.data() + i * kMiB);  // a view, not a copy
      EXPECT_EQ(chunk.id, content_id(chunk.bytes));
    }
  }
  // The chunks are views into cases[0], which lives until the end of the test.
  auto split = split_ciphertext_into_chunks(cases[0].ciphertext);
  ASSERT_TRUE(split.has_value());
  EXPECT_EQ((*split)[0].id, first);
  EXPECT_EQ((*split)[1].id, last);
}

TEST(AttachmentContent, CountsProgressByConfirmedChunks) {
  struct Case {
    uint32_t chunk_count;
    std::map<uint32_t, std::set<size_t>> confirmed;
    uint64_t uploaded;
    uint32_t done;
  };
  // Three full chunks and a last one of 123 bytes, hence the count of 4 in the cases below.
  const uint64_t total = 3 * kMiB + 123;
  // Uploaded bytes follow from the number of confirmed chunks, a mebibyte each and no more than
  // the total. Two chunks give 2 MiB; four would give 4 MiB and are cut to 3 MiB + 123. The short
  // last chunk alone still counts as a full mebibyte. A chunk whose set is empty is not confirmed,
  // and a chunk count of 0 reports no bytes.
  const Case cases[] = {
      {4, {{0, {1}}, {2, {0, 3}}}, 2 * kMiB, 2},
      {4, {{0, {0}}, {1, {0}}, {2, {2}}, {3, {1}}}, total, 4},
      {4, {{0, {}}, {3, {0}}}, kMiB, 1},
      {0, {{0, {0}}}, 0, 1},
  };
  for (const Case& c : cases) {
    AttachmentUploadState state("blob");
    state.total_bytes = total;
    state.chunk_count = c.chunk_count;
    state.confirmed = c.confirmed;
    EXPECT_EQ(state.progress(),
              (AttachmentUploadProgress{c.uploaded, total, c.done, c.chunk_count}));
  }
  EXPECT_EQ(AttachmentUploadState("blob").progress(), AttachmentUploadProgress{});
}

TEST(AttachmentDescriptor, WritesThePlaceholderAndReadsEveryForm) {
  // The length 8 is needed because the marker begins with a NUL byte; without it the string would
  // end up empty. The body holds name and size, while ids, nonce and key are still blank.
  const std::string placeholder =
      std::string("\0TATT01\0", 8) +
      R"({"blob_id":"","size":10,"hash":"","nonce":[],"key":[],"filename":"a.pdf",)"
      R"("mime":"application/octet-stream"})";
  EXPECT_EQ(base::as_text(attachment_row_body("a.pdf", 10)), placeholder);

  const std::string magic(kAttachmentMagic);
  auto read = [&](const std::string& json) {
    return parse_attachment(base::as_bytes(magic + json));
  };
  // The positional form carries the same fields in order, and leaving out the chunk list reads as
  // no chunks.
  auto as_array = read(R"(["b",3,"b",[1],[2],"x.bin","application/octet-stream"])");
  ASSERT_TRUE(as_array.has_value());
  EXPECT_EQ(as_array->filename, "x.bin");
  EXPECT_FALSE(as_array->chunks.has_value());
  // An unknown field is skipped, but a field given twice makes the whole descriptor unreadable, so
  // there is no question of which value wins.
  auto with_note = read(R"({"note":"hi","blob_id":"b","size":3,"hash":"b","nonce":[],"key":[],)"
                        R"("filename":"x","mime":"m"})");
  ASSERT_TRUE(with_note.has_value());
  EXPECT_EQ(with_note->blob_id, "b");
  EXPECT_FALSE(read(R"({"blob_id":"b","blob_id":"c","size":3,"hash":"b","nonce":[],"key":[],)"
                    R"("filename":"x","mime":"m"})")
                   .has_value());

  base::Bytes ciphertext = pattern(2 * kMiB + 7);
  auto split = split_ciphertext_into_chunks(ciphertext);
  ASSERT_TRUE(split.has_value());
  const std::vector<CiphertextChunk>& chunks = *split;
  AttachmentDescriptor chunked;
  chunked.blob_id = content_id(ciphertext);
  chunked.hash = chunked.blob_id;
  // The plain size, 16 bytes below the ciphertext's because of the tag: 2 MiB - 9 + 16 = 2 MiB +
  // 7. That ciphertext splits into three chunks, the last of 7 bytes.
  chunked.size = 2 * kMiB - 9;
  chunked.nonce = base::Bytes(24, 7);
  chunked.key = base::Bytes(32, 9);
  chunked.filename = "film.mp4";
  chunked.mime = "application/octet-stream";
  chunked.chunks.emplace();
  chunked.chunks->attachment_id = chunked.blob_id;
  chunked.chunks->count = uint32_t(chunks.size());
  for (const CiphertextChunk& chunk : chunks)
    chunked.chunks->chunks.push_back({chunk.id, chunk.index});
  auto back = parse_attachment(attachment_plaintext(chunked));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, chunked);
  // Equality shows that the text form loses nothing; validate checks separately that the chunk
  // list holds together.
  EXPECT_TRUE(back->chunks->validate().has_value());
}

// One chat's outgoing and incoming rows in every state the repair and the retry look at.
class AttachmentRows : public ::testing::Test {
 protected:
  void row(std::string_view id, std::string_view direction, std::string_view status,
           base::ByteView body, bool sealed = true) {
    // Unsealed bodies are stored as given, which is how a test gets a row that the history key
    // cannot open.
    base::Bytes stored = sealed ? encrypt_history(profile_.history_key(), body)
                                : base::Bytes(body.begin(), body.end());
    MUST(store::put_chat_message(profile_.db(), {.message_id = id,
                                                 .chat_id = "chat",
                                                 .direction = direction,
                                                 .status = status,
                                                 .body = stored}));
  }
  std::string status(std::string_view id) {
    for (const auto& r : MUST(store::list_chat_messages(profile_.db(), "chat")))
      if (r.message_id == id) return r.status;
    // An empty status means no such row, so a missing message cannot pass for one in a real state.
    return "";
  }

  TrustProfile profile_;
  base::Bytes file_ = attachment_row_body("a.pdf", 10);
};

TEST_F(AttachmentRows, RepairsAbandonedSendsAndFindsTheNewestFailedOne) {
  // With no rows at all the search finds nothing instead of failing.
  EXPECT_EQ(last_failed_attachment_row(profile_.db(), profile_.history_key(), "chat"),
            std::nullopt);
  row("m1", "out", "Failed", file_);
  row("m2", "out", "Failed", file_);
  row("m3", "out", "Failed", base::as_bytes("plain text"));
  row("m4", "in", "Failed", file_);
  row("m5", "out", "Failed", base::Bytes(30, 1), false);  // does not open
  row("m6", "out", "Sending", base::as_bytes("plain text"));
  row("m7", "out", "Sending", file_);
  row("m8", "out", "Sending", base::Bytes(23, 1), false);  // too short to hold a body
  // Of the failed rows, m3 is plain text, m4 is incoming and m5 does not open. That leaves m1 and
  // m2, and the newer one wins.
  EXPECT_EQ(last_failed_attachment_row(profile_.db(), profile_.history_key(), "chat"), "m2");

  // Only m7 may change: m6 is a text message still being sent, and m8 cannot be read, so nothing
  // shows that it is an attachment.
  MUST(fail_abandoned_attachment_rows(profile_.db(), profile_.history_key()));
  EXPECT_EQ(status("m6"), "Sending");
  EXPECT_EQ(status("m7"), "Failed");
  EXPECT_EQ(status("m8"), "Sending");
  // The failed upload's row says why, as a row that failed in its own run does.
  const std::vector<std::string> ids = {"m1", "m6", "m7", "m8"};
  // m1 has failed too but gets no reason, because the fixture wrote its status directly without a
  // code.
  EXPECT_EQ(outgoing_reasons(profile_.db(), ids),
            (std::map<std::string, std::string>{{"m7", "send-interrupted"}}));
  // The repaired row is now the newest failed attachment, so a retry would pick it up.
  EXPECT_EQ(last_failed_attachment_row(profile_.db(), profile_.history_key(), "chat"), "m7");
  // Under another history key no body opens, so no row can be recognised as an attachment.
  EXPECT_EQ(last_failed_attachment_row(profile_.db(), test_key(9), "chat"), std::nullopt);
  EXPECT_EQ(last_failed_attachment_row(profile_.db(), profile_.history_key(), "other"),
            std::nullopt);
}

TEST_F(AttachmentRows, KeepsReceiptsAndASealedCopyOfTheSentFile) {
  // An empty receipt list must leave the entry absent, not store an empty list.
  store_attachment_receipts(profile_.db(), "blob-1", {});
  EXPECT_EQ(profile_.blob_text("blob_receipts_v1/blob-1"), std::nullopt);
  std::vector<relay_receipts::BlobReceiptV1> receipts(2);
  receipts[0] = {base::Bytes(32, 1), "blob-1", 20, 100, 200, base::Bytes(64, 2)};
  receipts[1] = {base::Bytes(32, 3), "blob-1", 20, 100, 300, base::Bytes(64, 4)};
  store_attachment_receipts(profile_.db(), "blob-1", receipts);
  auto stored = profile_.blob_text("blob_receipts_v1/blob-1");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(MUST(wire_json::from_json<std::vector<relay_receipts::BlobReceiptV1>>(*stored)),
            receipts);

  AttachmentDescriptor sent;
  sent.blob_id = "blob-1";
  sent.filename = "photo.PNG";
  sent.mime = "application/octet-stream";
  const auto media_dir = profile_.dir() / "attachments";
  // Without a media directory no copy is kept, and the directory is not created either.
  keep_sent_attachment_copy(profile_.history_key(), std::nullopt, sent, base::as_bytes("img"));
  EXPECT_FALSE(std::filesystem::exists(media_dir));
  keep_sent_attachment_copy(profile_.history_key(), media_dir, sent, base::as_bytes("img"));
  auto copy = MUST(media::open_media_file(media::media_key(profile_.history_key()),
                                          media::media_path(media_dir, "blob-1")));
  EXPECT_EQ(copy.name, "photo.PNG");
  // The descriptor gave only the generic type and the content is no real image, so the type comes
  // from the file name, with its ending matched regardless of case.
  EXPECT_EQ(copy.mime, "image/png");
  EXPECT_EQ(base::as_text(copy.content.view()), "img");
}

}  // namespace
