/*
 * Checks what the messaging code keeps on disk and reads back: sealed history bodies, sealed media
 * files, the message text that points at such a file, attachment descriptors and pinned contact
 * identities. Most tests build one good value, confirm that it reads, then alter it in small ways
 * and expect a refusal. The media key is derived from a history key, so both kinds of sealing
 * start from the same test key. Only the media test touches the disk, inside a temporary
 * directory.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "messenger_app/testing/backup_fixture.h"
#include "messenger_app/messaging/attachment_file.h"
#include "messenger_app/messaging/pinned_identity.h"

namespace {

using namespace messenger_app::testing;
using namespace messenger_app::messaging;
namespace media = messenger_app::media;
namespace fs = std::filesystem;

TEST(HistoryAtRest, SealsUnderAFreshNonceAndRefusesAnythingElse) {
  HistoryKey key = test_key(1);
  base::Bytes empty = encrypt_history(key, {});
  // An empty body still costs 40 bytes, the fixed overhead of sealing, so anything shorter, such
  // as the 39-byte cut below, cannot be a sealed body.
  EXPECT_EQ(empty.size(), 40u);
  base::Bytes a = encrypt_history(key, base::as_bytes("body"));
  base::Bytes b = encrypt_history(key, base::as_bytes("body"));
  // Equal key and equal body still give different bytes because of the fresh nonce, so sealed
  // bodies cannot be compared to find equal texts.
  EXPECT_NE(a, b);
  EXPECT_EQ(base::as_text(MUST(decrypt_history(key, a)).view()), "body");
  EXPECT_TRUE(MUST(decrypt_history(key, empty)).empty());

  base::Bytes changed = a;
  // Flipping one bit in the last byte must make opening fail as a whole instead of returning
  // altered text.
  changed.back() ^= 1;
  for (const base::Bytes& bad :
       {base::Bytes(a.begin(), a.begin() + 23), base::Bytes(a.begin(), a.begin() + 39), changed}) {
    auto opened = decrypt_history(key, bad);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(debug(opened.error()), "Crypto");
  }
  EXPECT_FALSE(decrypt_history(test_key(2), a).has_value());
}

// A body names a file when it has the brackets, an arrow, and a path directly inside dir made of
// 64 lower-case hex digits and .tavm. The attachment's own name may contain an arrow, as in the
// second row, so the last arrow is the one that counts. The directory need not exist for this.
TEST(AttachmentFile, NamesOnlyASealedFileDirectlyInTheMediaDirectory) {
  const fs::path dir = "/p/attachments";
  const std::string hex(64, 'c');
  struct Case {
    std::string body;
    bool named;
  };
  const Case cases[] = {
      {"[attachment: a.png \u2192 /p/attachments/" + hex + ".tavm]", true},
      {"[attachment: a \u2192 b.png \u2192 /p/attachments/" + hex + ".tavm]", true},
      {"[attachment: a.png \u2192 /p/attachments/" + std::string(64, 'C') + ".tavm]", false},
      {"[attachment: a.png \u2192 /p/attachments/" + hex + ".png]", false},
      {"[attachment: a.png \u2192 /p/attachments/" + hex.substr(1) + ".tavm]", false},
      {"[attachment: a.png \u2192 /p/attachments/sub/" + hex + ".tavm]", false},
      {"[attachment: a.png \u2192 /q/attachments/" + hex + ".tavm]", false},
      {"[attachment: a.png /p/attachments/" + hex + ".tavm]", false},
      {"attachment: a.png \u2192 /p/attachments/" + hex + ".tavm", false},
  };
  for (const Case& c : cases) {
    auto path = attachment_file_of(c.body, dir);
    EXPECT_EQ(path.has_value(), c.named) << c.body;
    if (path) {
      EXPECT_EQ(*path, dir / (hex + ".tavm"));
    }
  }
}

TEST(AttachmentDescriptor, ReadsTheMagicAndOneObject) {
  base::Bytes payload = descriptor_payload("blob-1");
  auto read = parse_attachment(payload);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->blob_id, "blob-1");
  EXPECT_EQ(read->mime, "application/pdf");

  std::string text(base::as_text(payload));
  // Cutting the last character works because the payload ends with the closing brace; the new
  // members then go in before a fresh one.
  std::string with_chunks = text.substr(0, text.size() - 1) + R"(,"chunks":null,"x":1})";
  EXPECT_TRUE(parse_attachment(base::as_bytes(with_chunks)).has_value());
  EXPECT_TRUE(parse_attachment(base::as_bytes(text + " \n")).has_value());
  EXPECT_FALSE(parse_attachment(base::as_bytes(text + "x")).has_value());
  std::string no_mime = text.substr(0, text.find(R"(,"mime")")) + "}";
  EXPECT_FALSE(parse_attachment(base::as_bytes(no_mime)).has_value());
  EXPECT_FALSE(parse_attachment(base::as_bytes(text.substr(1))).has_value());
}

// The curve key decides: a and b differ in the other key and in member order yet match, while a
// and c share the other key and do not. Blobs that cannot be parsed match only when their bytes
// are equal.
TEST(PinnedIdentity, SameCurveKeyOrSameBytes) {
  std::string a = R"({"ed25519_b64":"ZWQx","curve25519_b64":"Y3Y"})";
  std::string b = R"({"curve25519_b64":"Y3Y","ed25519_b64":"ZWQy"})";
  std::string c = R"({"ed25519_b64":"ZWQx","curve25519_b64":"b3RoZXI"})";
  EXPECT_EQ(pinned_curve_from_blob(base::as_bytes(a)), "Y3Y");
  EXPECT_TRUE(same_pinned_identity(base::as_bytes(a), base::as_bytes(b)));
  EXPECT_FALSE(same_pinned_identity(base::as_bytes(a), base::as_bytes(c)));
  EXPECT_TRUE(same_pinned_identity(base::as_bytes("junk"), base::as_bytes("junk")));
  EXPECT_FALSE(same_pinned_identity(base::as_bytes("junk"), base::as_bytes("junk2")));
  EXPECT_FALSE(same_pinned_identity(base::as_bytes(a), base::as_bytes("junk")));
}

TEST(MediaStore, SealsNameTypeAndContentUnderTheMediaKey) {
  TempDir dir;
  media::MediaKey key = media::media_key(test_key(1));
  // Neither a nor b exists yet, so storing must create both directories. The check for a leftover
  // .tmp file shows that nothing but the finished file remains.
  fs::path stored = MUST(media::store_media_for_stem(key, dir.path() / "a" / "b", "stem1",
                                                     "\u0444\u043e\u0442\u043e.png", "image/png",
                                                     byte_range(10)));
  EXPECT_EQ(stored, dir.path() / "a" / "b" / "stem1.tavm");
  EXPECT_FALSE(fs::exists(dir.path() / "a" / "b" / "stem1.tavm.tmp"));
  media::OpenedMedia opened = MUST(media::open_media_file(key, stored));
  EXPECT_EQ(opened.name, "\u0444\u043e\u0442\u043e.png");
  EXPECT_EQ(opened.mime, "image/png");
  EXPECT_EQ(base::Bytes(opened.content.view().begin(), opened.content.view().end()),
            byte_range(10));

  // A wrong key is reported as Format and a missing file as Io, so callers can tell unreadable
  // content from an absent file.
  EXPECT_EQ(media::open_media_file(media::media_key(test_key(2)), stored).error(),
            media::MediaError::Format);
  EXPECT_EQ(media::open_media_file(key, dir.path() / "missing.tavm").error(),
            media::MediaError::Io);
  base::Bytes sealed = media::seal_media(key, std::string(70000, 'n'), "m", {});
  // A name longer than 65535 bytes, the most a 16-bit length can express, is cut to that size
  // instead of making the sealing fail.
  EXPECT_EQ(media::open_media(key, sealed)->name.size(), 65535u);
  EXPECT_FALSE(media::open_media(key, base::Bytes(23, 0)).has_value());

  // Three entries that must not be listed: another extension, the extension in upper case, and a
  // directory whose name ends in .tavm. A directory that does not exist gives an empty list, not
  // an error.
  std::ofstream(dir.path() / "a" / "b" / "plain.png") << "x";
  std::ofstream(dir.path() / "a" / "b" / "upper.TAVM") << "x";
  fs::create_directory(dir.path() / "a" / "b" / "sub.tavm");
  EXPECT_EQ(media::list_media_stems(dir.path() / "a" / "b"), std::vector<std::string>{"stem1"});
  EXPECT_TRUE(media::list_media_stems(dir.path() / "nowhere").empty());
}

}  // namespace
