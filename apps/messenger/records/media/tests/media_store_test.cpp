/*
 * Runs the sealed media files through their life on a real directory: stored, opened, previewed,
 * exported, migrated from plaintext and wiped. The fixture gives its tests a temporary tree and
 * one key, but only the path of the attachments directory, so a test that writes there before the
 * first store has to create it. Several tests change the umask, which belongs to the whole
 * process, and put it back before the next fatal assertion, because a failed one leaves the test
 * at once.
 */
#include "messenger_app/media/media_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_test_support.h"
#include "messenger_app/media/inline_preview.h"
#include "messenger_app/media/mime_types.h"
#include "messenger_app/media/plaintext_wipe.h"
#include "messenger_app/testing/profile_test_support.h"

namespace {

using namespace messenger_app::media;
using messenger_app::testing::mode_of;
using messenger_app::testing::read_text;
using messenger_app::testing::TempDir;
using messenger_app::testing::test_key;
using messenger_app::testing::write_text;
namespace fs = std::filesystem;
namespace policy = core_policy::attachment;

// BLAKE3 of the media names, as b3sum gives them.
constexpr std::string_view kBlob1Stem =
    "830773adbbbcb29ee23864fc521070a2abd1c58a75287c171ea80ecc8c28ca82";
constexpr std::string_view kPhotoStem =
    "17447ee39e28b884e3f74a25ad5357330559c19823a59a9661872d8fef0d41d3";

class MediaStoreFiles : public ::testing::Test {
 protected:
  TempDir temp_;
  // Tests that need a foreign key derive it from test_key(2).
  MediaKey key_ = media_key(test_key(1));
  // Built from temp_, which therefore has to be declared first.
  fs::path dir_ = temp_.path() / "profile" / "attachments";
};

TEST_F(MediaStoreFiles, StoresUnderTheNameHashPrivatelyAndReplacesWhole) {
  // With an empty mask the modes checked below can only come from the store itself: 0700 for both
  // directories it makes and 0600 for the file.
  const mode_t old_umask = ::umask(0);
  auto first =
      store_media_file(key_, dir_, "blob-1", "a.pdf", "application/pdf", base::as_bytes("first"));
  ::umask(old_umask);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, dir_ / (std::string(kBlob1Stem) + ".tavm"));
  EXPECT_EQ(media_path(dir_, "blob-1"), *first);
  EXPECT_EQ(mode_of(dir_), 0700u);
  EXPECT_EQ(mode_of(dir_.parent_path()), 0700u);
  EXPECT_EQ(mode_of(*first), 0600u);

  // The same id gives the same path, so the second store replaces name and content together, and
  // its ".tmp" file must be gone afterwards.
  auto second = MUST(
      store_media_file(key_, dir_, "blob-1", "b.pdf", "application/pdf", base::as_bytes("second")));
  EXPECT_EQ(second, *first);
  OpenedMedia opened = MUST(open_media_file(key_, second));
  EXPECT_EQ(opened.name, "b.pdf");
  EXPECT_EQ(base::as_text(opened.content.view()), "second");
  EXPECT_FALSE(fs::exists(fs::path(second.native() + ".tmp")));

  const mode_t wide = ::umask(0);
  // Here the caller supplies the finished name hash instead of an id; with blob-1 that makes the
  // two stems listed below.
  fs::path stem = MUST(store_media_for_stem(key_, dir_, kPhotoStem, "p.png", "image/png", {}));
  ::umask(wide);
  EXPECT_EQ(mode_of(stem), 0600u);
  EXPECT_EQ(list_media_stems(dir_).size(), 2u);
}

TEST_F(MediaStoreFiles, RefusesForeignTruncatedMissingAndCutNames) {
  fs::path path = MUST(
      store_media_file(key_, dir_, "blob-1", "a.txt", "text/plain", base::as_bytes("content")));
  // A wrong key reads as Format, the same answer as for a damaged file; Io is left for a file that
  // cannot be read.
  EXPECT_EQ(open_media_file(media_key(test_key(2)), path).error(), MediaError::Format);
  std::string sealed = read_text(path);
  for (size_t keep : {size_t(0), size_t(23), size_t(24), sealed.size() - 1}) {
    write_text(path, sealed.substr(0, keep));
    EXPECT_EQ(open_media_file(key_, path).error(), MediaError::Format) << keep;
  }
  EXPECT_EQ(open_media_file(key_, dir_ / "missing.tavm").error(), MediaError::Io);
  EXPECT_EQ(display(MediaError::Io), "media i/o error");
  EXPECT_EQ(display(MediaError::Format), "media decrypt/format error");

  // One byte more than a 16-bit length can hold: the name is cut to 65535 bytes and the file still
  // opens.
  std::string long_name(65536, 'n');
  auto cut = open_media(key_, seal_media(key_, long_name, "text/plain", {}));
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->name.size(), 65535u);
  // 65534 letters and a two-byte character make 65536 bytes. The cut at 65535 keeps only the
  // character's first byte, so the name is no longer valid UTF-8 and opening fails.
  std::string split_char = std::string(65534, 'n') + "\xc3\xa9";
  EXPECT_FALSE(open_media(key_, seal_media(key_, split_char, "text/plain", {})).has_value());
}

TEST(MediaTypes, FollowTheExtensionOfTheFinalComponent) {
  // Case is ignored and only the last dot of the last component counts. A leading dot starts a
  // name, not an extension, so ".png" has no type, while "..heic" has one because its second dot
  // follows a character.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"photo.JPG", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},
      {"dir.png/voice.opus", "audio/ogg"},
      {"clip.webm", "audio/webm"},
      {"x.M4A", "audio/mp4"},
      {"film.mov", "video/quicktime"},
      {"archive.tar.gz", "application/octet-stream"},
      {".png", "application/octet-stream"},
      {"png", "application/octet-stream"},
      {"name.", "application/octet-stream"},
      {"a.p\xffng", "application/octet-stream"},
      {"", "application/octet-stream"},
      {"..heic", "image/heic"},
  };
  for (const auto& [name, mime] : cases) EXPECT_EQ(mime_from_name(name), mime) << name;
}

TEST_F(MediaStoreFiles, PreviewsAskThePolicyBeforeAndAfterOpening) {
  // Stored as application/octet-stream yet shown as image/png: the preview takes its type from the
  // name cat.png.
  fs::path png = MUST(store_media_file(key_, dir_, "blob-1", "cat.png", "application/octet-stream",
                                       base::as_bytes("PNG")));
  Preview shown = MUST(inline_preview(&key_, png));
  ASSERT_TRUE(std::holds_alternative<PreviewShown>(shown));
  EXPECT_EQ(std::get<PreviewShown>(shown).mime, "image/png");
  EXPECT_EQ(base::as_text(std::get<PreviewShown>(shown).content.view()), "PNG");

  fs::path pdf = MUST(store_media_file(key_, dir_, "blob-2", "a.pdf", "application/pdf", {}));
  // Not sealed: opening it would fail, so only an answer before opening passes.
  fs::path huge = dir_ / "huge.tavm";
  { std::ofstream(huge, std::ios::binary).seekp(27262976) << 'x'; }
  // Seeking to 27262976, which is 26 MiB, and writing one byte gives 27262977 without writing out
  // the gap.
  ASSERT_EQ(fs::file_size(huge), 27262977u);
  struct Case {
    const MediaKey* key;
    fs::path file;
    PreviewNotShown expected;
  };
  // The PDF is a readable sealed file refused as a preview, the huge file is refused although it
  // could not be opened, and the missing key is an ordinary answer rather than an error.
  const Case cases[] = {
      {&key_, pdf, {policy::AttachmentUiState::Refused, 2}},
      {&key_, huge, {policy::AttachmentUiState::Refused, 1}},
      {nullptr, png, {policy::AttachmentUiState::Unavailable, 3}},
  };
  for (const Case& c : cases) {
    Preview preview = MUST(inline_preview(c.key, c.file));
    ASSERT_TRUE(std::holds_alternative<PreviewNotShown>(preview)) << c.file;
    EXPECT_EQ(std::get<PreviewNotShown>(preview), c.expected) << c.file;
  }
  EXPECT_EQ(inline_preview(&key_, dir_ / "gone.tavm").error(), MediaError::Io);
}

TEST_F(MediaStoreFiles, ExportsOnlyTheContentAndOnlyIntoAnEmptyDocument) {
  fs::path path =
      MUST(store_media_file(key_, dir_, "blob-1", "a.txt", "text/plain", base::as_bytes("hello")));
  fs::path out = temp_.path() / "saved.txt";
  // Longer than the exported "hello", so a file that was not cut first would show a leftover tail.
  write_text(out, "older and longer");
  ::chmod(out.c_str(), 0604);
  MUST(export_media_file(key_, path, out));
  EXPECT_EQ(read_text(out), "hello");
  EXPECT_EQ(mode_of(out), 0604u);  // a file chosen over an existing one keeps its mode
  // A new file gets the person's own mask, whatever mask the program works under.
  const mode_t person = ::umask(027);
  fs::path fresh = temp_.path() / "fresh.txt";
  auto exported = export_media_file(key_, path, fresh);
  ::umask(person);
  ASSERT_TRUE(exported.has_value());
  // The usual 0666 of a new file less the mask 027 gives 0640.
  EXPECT_EQ(mode_of(fresh), 0640u);

  fs::path empty = temp_.path() / "empty.txt";
  write_text(empty, "");
  // Opened without O_TRUNC, so the export meets the document as it is: an empty one is filled,
  // while one that holds "keep" is refused and left untouched.
  MUST(export_media_to_open_document(key_, path, base::UniqueFd(::open(empty.c_str(), O_WRONLY))));
  EXPECT_EQ(read_text(empty), "hello");
  fs::path full = temp_.path() / "full.txt";
  write_text(full, "keep");
  EXPECT_EQ(
      export_media_to_open_document(key_, path, base::UniqueFd(::open(full.c_str(), O_WRONLY)))
          .error(),
      MediaError::Io);
  EXPECT_EQ(read_text(full), "keep");
  // A directory opens only for reading, and its descriptor must be refused as well.
  EXPECT_EQ(
      export_media_to_open_document(key_, path, base::UniqueFd(::open(dir_.c_str(), O_RDONLY)))
          .error(),
      MediaError::Io);
}

TEST_F(MediaStoreFiles, MigratesPlaintextOnceAndNeverThroughALink) {
  fs::create_directories(dir_);
  write_text(dir_ / "photo.jpg", "JPEG");
  fs::path sealed = MUST(store_media_file(key_, dir_, "blob-1", "a", "text/plain", {}));
  // A temporary file from an interrupted run, under the very name that photo.jpg will be sealed
  // to; it must not stop the migration.
  write_text(dir_ / (std::string(kPhotoStem) + ".tavm.tmp"), "leftover");
  fs::path outside_dir = temp_.path() / "elsewhere";
  fs::create_directories(outside_dir);
  write_text(outside_dir / "linked.txt", "keep me");
  write_text(outside_dir / "hard.txt", "keep me too");
  fs::create_symlink(outside_dir / "linked.txt", dir_ / "link.txt");
  fs::create_hard_link(outside_dir / "hard.txt", dir_ / "hard.txt");

  // The symbolic link is not counted and stays in place. hard.txt is a regular file and is sealed,
  // but its data has a second name outside, so only the name here may go, without an overwrite.
  EXPECT_EQ(migrate_plaintext_dir(key_, dir_), 2u);  // photo.jpg and hard.txt
  EXPECT_FALSE(fs::exists(dir_ / "photo.jpg"));
  OpenedMedia photo = MUST(open_media_file(key_, dir_ / (std::string(kPhotoStem) + ".tavm")));
  EXPECT_EQ(photo.name, "photo.jpg");
  EXPECT_EQ(photo.mime, "image/jpeg");
  EXPECT_EQ(base::as_text(photo.content.view()), "JPEG");
  EXPECT_EQ(read_text(outside_dir / "linked.txt"), "keep me");
  EXPECT_EQ(read_text(outside_dir / "hard.txt"), "keep me too");
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "hard.txt"));
  // A file that was already sealed is left alone: sealed again, it would open to the inner file's
  // bytes instead of to nothing.
  EXPECT_TRUE(MUST(open_media_file(key_, sealed)).content.empty());

  EXPECT_EQ(migrate_plaintext_dir(key_, dir_), 0u);
  EXPECT_EQ(migrate_plaintext_dir(key_, temp_.path() / "none"), 0u);
}

TEST_F(MediaStoreFiles, WipingOverwritesTheSharedDataOnlyWhenAskedTo) {
  fs::create_directories(dir_);
  // More than one wipe buffer of 65536 bytes, so the overwrite takes two rounds, 65536 and then
  // 34464 bytes.
  const std::string secret(100000, 's');
  for (const char* name : {"wiped", "kept"}) {
    write_text(dir_ / name, secret);
    // The second name keeps the data readable after the first is removed, which is how the test
    // sees what the wipe wrote.
    fs::create_hard_link(dir_ / name, temp_.path() / name);
  }
  MUST(wipe_plaintext(dir_ / "wiped"));
  wipe_unless_linked(dir_ / "kept");
  EXPECT_FALSE(fs::exists(dir_ / "wiped"));
  EXPECT_FALSE(fs::exists(dir_ / "kept"));
  std::string through_other_link = read_text(temp_.path() / "wiped");
  EXPECT_EQ(through_other_link.size(), secret.size());
  // Random bytes may contain an 's' here and there, but a run of 64 would mean that a stretch was
  // not overwritten.
  EXPECT_EQ(through_other_link.find(std::string(64, 's')), std::string::npos);
  EXPECT_EQ(read_text(temp_.path() / "kept"), secret);

  write_text(dir_ / "empty", "");
  MUST(wipe_plaintext(dir_ / "empty"));
  EXPECT_FALSE(fs::exists(dir_ / "empty"));
  // The name is already gone, so the final unlink fails and its error is returned.
  EXPECT_FALSE(wipe_plaintext(dir_ / "empty").has_value());

  MUST(sync_directory_chain(dir_));
  EXPECT_EQ(sync_directory_chain(dir_ / "missing").error(), MediaError::Io);
}

}  // namespace
