// Attachment containment, names and sent-file paths, the inline data URL of stored attachments,
// their export, and data URLs of plain image files; over real files and a real profile.
#include "app_lib/conversations/attachments.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app_lib/conversations/attachment_save.h"
#include "backend_test_support.h"
#include "base/encoding.h"
#include "conversation_profile.h"
#include "messenger_app/face/testing/fake_session.h"
#include "messenger_app/face/texts.h"
#include "messenger_app/testing/sealed_media.h"

namespace app_lib {
namespace {

namespace fs = std::filesystem;
using testing::attachment_body;
using testing::write_text;

// Turns a success into "(ok)", so an unexpected one fails the comparison with a readable text
// instead of reading error() from a result that holds a value.
std::string failure(const base::Result<std::string, std::string>& answer) {
  return answer ? "(ok)" : answer.error();
}

class Attachments : public testing::ConversationProfile {
 protected:
  // The directory is made up front, because tests put files and links straight into it.
  Attachments() { fs::create_directories(dir()); }

  fs::path dir() { return attachments_dir(backend()); }
  // Takes the key from the profile's own history key, so what stored() seals can be opened by the
  // calls under test.
  messenger_app::face::MediaKey media_key() {
    return backend().face().texts().media_key(history_key());
  }
  // Seals `content` as the media file of `blob_id`.
  fs::path stored(std::string_view blob_id, std::string_view name, std::string_view mime,
                  std::string_view content) {
    return messenger_app::testing::store_sealed_media(media_key(), dir(), blob_id, name, mime,
                                                      content);
  }
};

TEST_F(Attachments, WithinResolvesLinksAndRefusesWhatLeaves) {
  write_text(dir() / "inside.tavm", "x");
  fs::create_directory(dir() / "sub");
  write_text(root.path() / "outside.txt", "secret");
  // One link sits inside and leads out, the next sits outside and leads in. The verdict has to
  // follow the target, not the place where the link lies.
  fs::create_symlink(root.path() / "outside.txt", dir() / "link.tavm");
  fs::create_symlink(dir() / "inside.tavm", root.path() / "into.tavm");

  // "sub" is a real directory, since resolving a path on disk steps through it before the ".."
  // leads back.
  auto inside = attachment_within(dir(), dir() / "sub" / ".." / "inside.tavm");
  ASSERT_TRUE(inside) << inside.error();
  // The answer is the resolved path, not the spelling that was passed in.
  EXPECT_EQ(*inside, fs::canonical(dir() / "inside.tavm"));
  EXPECT_TRUE(attachment_within(dir(), root.path() / "into.tavm"));  // a link that leads in
  EXPECT_EQ(attachment_within(dir(), dir() / "link.tavm").error(), kOutsideAttachmentsDir);
  EXPECT_EQ(attachment_within(dir(), root.path() / "outside.txt").error(), kOutsideAttachmentsDir);
  // A file that does not exist cannot be resolved, so it is reported as not found, not as outside.
  EXPECT_EQ(attachment_within(dir(), dir() / "missing.tavm").error(), kAttachmentFileNotFound);
  // The file is resolved before the directory.
  EXPECT_EQ(attachment_within(root.path() / "none", root.path() / "outside.txt").error(),
            kNoAttachmentsDir);
  EXPECT_EQ(attachment_within(root.path() / "none", root.path() / "missing").error(),
            kAttachmentFileNotFound);
}

// Needs no profile, as the name comes from the message body alone. An empty string means an
// attachment without a usable name, and nullopt means that the body is no attachment at all.
// Control characters are cleaned: the tab in "a\tb.txt " becomes a space and the trailing space
// goes. In the bracketed form the last arrow ends the name, so "a → b → c" gives "a → b". The body
// that starts with a NUL is built with its length of 6, since a plain C string would end at once.
TEST(AttachmentName, BothFormsCleaned) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {attachment_body(R"({"filename":"a\tb.txt "})"), "a b.txt"},
      {attachment_body(R"({"filename":"\u0085x\u007f"})"), "x"},
      {attachment_body(R"({"blob_id":"b"})"), ""},
      {attachment_body(R"({"filename":7})"), ""},
      {attachment_body("{broken"), ""},
      {"[attachment: photo.jpg → /home/u/photo.jpg]", "photo.jpg"},
      {"[attachment: a → b → c]", "a → b"},
      {"[attachment: doc.pdf — не отправлено]", "doc.pdf"},
      {"[attachment: ]", ""},
      {"[attachment:]", std::nullopt},  // shorter than the smallest older form
      {"[attachment: x", std::nullopt},
      {std::string("\0TATT0", 6), std::nullopt},
      {"hello world", std::nullopt},
  };
  for (const auto& [body, name] : cases) EXPECT_EQ(attachment_name(body), name) << body;
}

// The path is given only when three things hold together: the direction is "out", the body names a
// stored blob, and its file is on disk now. Each later check takes one of them away.
TEST_F(Attachments, SentPathOnlyForAnOutgoingStoredCopy) {
  const fs::path file = stored("blob-1", "a.png", "image/png", "png");
  const std::string body = attachment_body(R"({"blob_id":"blob-1","filename":"a.png"})");
  EXPECT_EQ(sent_attachment_path(backend().face().texts(), dir(), "out", body), file.string());
  // Same body and same file as above, so the direction alone makes the difference.
  EXPECT_EQ(sent_attachment_path(backend().face().texts(), dir(), "in", body), std::nullopt);
  EXPECT_EQ(sent_attachment_path(backend().face().texts(), dir(), "out",
                                 attachment_body(R"({"blob_id":""})")),
            std::nullopt);
  // The bracketed form carries a name but no blob id, so there is no stored copy to point to.
  EXPECT_EQ(sent_attachment_path(backend().face().texts(), dir(), "out", "[attachment: a.png]"),
            std::nullopt);
  // The body is unchanged here; the file's absence alone turns the answer to nullopt, so presence
  // is checked at each call.
  fs::remove(file);
  EXPECT_EQ(sent_attachment_path(backend().face().texts(), dir(), "out", body), std::nullopt);
}

TEST_F(Attachments, DataUrlOfStoredAttachment) {
  const fs::path image = stored("img", "a.png", "image/png", "PNGDATA");
  const fs::path text = stored("txt", "a.txt", "text/plain", "hello");
  // Lies in the right directory and so passes containment, but its 64 bytes are no sealed media,
  // and the failure comes from opening it.
  write_text(dir() / "damaged.tavm", std::string(64, 'z'));

  auto url = read_attachment_data_url(app, image.string());
  ASSERT_TRUE(url) << url.error();
  // The type is the one given when the file was sealed, not one taken from the path.
  EXPECT_EQ(*url, "data:image/png;base64," + base::to_base64(base::as_bytes("PNGDATA")));
  // This file opens well; it is refused because plain text has no inline preview.
  EXPECT_EQ(failure(read_attachment_data_url(app, text.string())), kPreviewUnavailable);
  EXPECT_EQ(failure(read_attachment_data_url(app, (dir() / "damaged.tavm").string())),
            kAttachmentUndecryptable);
  EXPECT_EQ(failure(read_attachment_data_url(app, (dir() / "none.tavm").string())),
            kAttachmentFileNotFound);
  // The file really exists, so the refusal is about where it lies and not about a missing file.
  write_text(root.path() / "outside.tavm", "x");
  EXPECT_EQ(failure(read_attachment_data_url(app, (root.path() / "outside.tavm").string())),
            kOutsideAttachmentsDir);
  // Locking comes last, as the reads above need the open profile. The image that was readable a
  // moment ago now answers "locked".
  lock_profile();
  EXPECT_EQ(failure(read_attachment_data_url(app, image.string())), "locked");
}

TEST_F(Attachments, SaveAsExportsThePlainFile) {
  const fs::path image = stored("img", "a.png", "image/png", "PNGDATA");
  const fs::path dest = root.path() / "export.png";
  // Only where the save dialog pointed: the same path named by the page alone is refused.
  for (const std::string& unpicked : {dest.string(), std::string("export.png")})
    EXPECT_EQ(save_attachment_as(*state, image.string(), unpicked).error(),
              kSaveDestinationNotPicked);
  // A refused destination must leave nothing behind, neither at the full path nor in the working
  // directory, where the relative name would have landed.
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_FALSE(fs::exists("export.png"));
  // Both destinations are recorded, but the directory "no" does not exist. That one therefore
  // passes the pick check and fails only when the file is written.
  state->picked_files().remember(PickedFiles::Dialog::Save, dest.string());
  state->picked_files().remember(PickedFiles::Dialog::Save,
                                 (root.path() / "no" / "dir.png").string());
  // The blanks around the path are trimmed before the lookup, since the record holds the dialog's
  // answer without them.
  auto saved = save_attachment_as(*state, image.string(), "  " + dest.string() + " ");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(testing::file_text(dest), "PNGDATA");

  EXPECT_EQ(save_attachment_as(*state, image.string(), " \t ").error(),
            attachment_save::kNoSaveDestination);
  EXPECT_EQ(save_attachment_as(*state, image.string(), "content://docs/1").error(),
            attachment_save::kDocumentNotWritable);
  // The destination is a recorded one and the source exists from the save above, which leaves the
  // source's place outside the attachments directory as the only ground for refusal.
  EXPECT_EQ(
      save_attachment_as(*state, (root.path() / "export.png").string(), dest.string()).error(),
      kOutsideAttachmentsDir);
  // Only the prefix is compared, because the words after it depend on what went wrong.
  EXPECT_TRUE(save_attachment_as(*state, image.string(), (root.path() / "no" / "dir.png").string())
                  .error()
                  .starts_with(attachment_save::kSaveFailedPrefix));
  lock_profile();
  EXPECT_EQ(save_attachment_as(*state, image.string(), dest.string()).error(), "locked");
}

// What the session answers of a stored attachment, in the words the page shows: the answers a
// real file gives rarely (a sealed file over the preview's size limit) are the fake's to give.
TEST_F(Attachments, SessionAnswersInThePagesWords) {
  namespace face = messenger_app::face;
  using face::AttachmentState;
  using Preview = std::variant<face::PreviewShown, face::PreviewNotShown>;
  face::testing::FakeSession session;
  // `session` is a local, so the fixture must let go of it before the test returns; the last line
  // does that.
  services.face_session = &session;
  const fs::path file = dir() / "any.tavm";
  // The file has to exist, because its path is resolved before the session is asked. Its content
  // does not matter, as the fake supplies the answers.
  write_text(file, "sealed");
  using Answer = std::variant<face::PreviewNotShown, face::MediaError>;
  // A refused preview is told apart by its code: 1 says the file is too large, while 2 falls to
  // the general words, as an unchecked one does. An unavailable preview reads as "locked", and an
  // Io error as a file not found, even though the file is there.
  const std::pair<Answer, std::string_view> cases[] = {
      {face::PreviewNotShown{.state = AttachmentState::Refused, .reason_code = 1},
       kTooLargeForPreview},
      {face::PreviewNotShown{.state = AttachmentState::Refused, .reason_code = 2},
       kPreviewUnavailable},
      {face::PreviewNotShown{.state = AttachmentState::Unchecked}, kPreviewUnavailable},
      {face::PreviewNotShown{.state = AttachmentState::Unavailable}, "locked"},
      {face::MediaError::Io, kAttachmentFileNotFound},
      {face::MediaError::Format, kAttachmentUndecryptable},
  };
  for (const auto& [answer, words] : cases) {
    // The two kinds sit on different sides of the result: a preview that is not shown is still a
    // successful answer, while a MediaError is a failure.
    if (auto* refused = std::get_if<face::PreviewNotShown>(&answer))
      session.fake_texts.preview = Preview(*refused);
    else
      session.fake_texts.preview = base::fail(std::get<face::MediaError>(answer));
    EXPECT_EQ(failure(read_attachment_data_url(app, file.string())), words);
  }
  // The type in the URL is the session's word; the ".tavm" extension plays no part.
  session.fake_texts.preview = Preview(
      face::PreviewShown{.mime = "image/gif", .content = base::SecretBytes(base::as_bytes("GIF"))});
  EXPECT_EQ(read_attachment_data_url(app, file.string()).value(),
            "data:image/gif;base64," + base::to_base64(base::as_bytes("GIF")));

  const fs::path dest = root.path() / "export.gif";
  state->picked_files().remember(PickedFiles::Dialog::Save, dest.string());
  // The destination is picked and the source is in place, so this error can come only from the
  // export itself, and its text follows the prefix.
  session.fake_texts.export_error = face::MediaError::Format;
  EXPECT_EQ(save_attachment_as(*state, file.string(), dest.string()).error(),
            std::string(attachment_save::kSaveFailedPrefix) + "media decrypt/format error");
  // Without the reset the fake would go on failing the export below.
  session.fake_texts.export_error.reset();
  EXPECT_TRUE(save_attachment_as(*state, file.string(), dest.string()));
  EXPECT_EQ(session.fake_texts.calls.back(), "export_media_file");
  EXPECT_FALSE(fs::exists(dest));  // the fake writes nothing: the session did the export
  services.face_session = nullptr;
}

// Only a file the open dialog returned is read, and only when its content begins as the
// image type of its extension; the size limit and the extension decide the rest.
TEST_F(Attachments, ImageDataUrlReadsOnlyPickedImages) {
  messenger_app::testing::TempDir picked;
  using namespace std::string_literals;
  // The s suffix keeps embedded NUL bytes. The webp head has three of them after \x10, and a plain
  // C string would end at the first, losing the "WEBP" that marks the type.
  const std::string png = "\x89PNG\r\n\x1a\n"s, jpeg = "\xff\xd8\xff\xe0"s, gif = "GIF89a"s,
                    webp = "RIFF\x10\0\0\0WEBPVP8 "s;
  // Writes the file and, unless `chosen` is false, records it as an open dialog pick. The stream
  // is closed by the end of its statement, so the whole content is on disk before the path is
  // returned.
  auto file = [&](std::string name, std::string content, bool chosen = true) {
    const fs::path path = picked.path() / name;
    std::ofstream(path, std::ios::binary) << content;
    if (chosen) state->picked_files().remember(PickedFiles::Dialog::Open, path.string());
    return path.string();
  };
  auto read = [&](const std::string& path) { return read_image_data_url(*state, path); };
  // The PNG signature is 8 bytes, so kMaxImageBytes - 8 filler bytes bring the file to exactly the
  // limit. That size is still accepted, and one more "p" is refused.
  const std::string largest = png + std::string(kMaxImageBytes - png.size(), 'p');
  auto exact = read(file("exact.png", largest));
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(*exact, "data:image/png;base64," + base::to_base64(base::as_bytes(largest)));
  EXPECT_EQ(failure(read(file("over.png", largest + "p"))), kImageOver3Mb);
  // The 8 signature bytes are enough for a PNG: only the beginning is checked and the image is not
  // decoded. The case of the extension does not matter.
  EXPECT_TRUE(read(file("UPPER.PNG", png)).value().starts_with("data:image/png;"));
  EXPECT_TRUE(read(file("a.JpEg", jpeg)).value().starts_with("data:image/jpeg;"));
  EXPECT_TRUE(read(file("a.webp", webp)).value().starts_with("data:image/webp;"));
  EXPECT_TRUE(read(file("a.gif", gif)).value().starts_with("data:image/gif;"));
  // The content must be the image its name says: a text named .png, or a PNG named .gif, is
  // refused, and so is a PNG renamed to .bmp, whose extension is not an image's.
  EXPECT_EQ(failure(read(file("x.png", "just some notes"))), kImageKindNeeded);
  EXPECT_EQ(failure(read(file("png.gif", png))), kImageKindNeeded);
  // WAVE audio opens with the same "RIFF" and size bytes as webp, so the four letters at offset 8
  // have to decide.
  EXPECT_EQ(failure(read(file("riff.webp", "RIFF\x10\0\0\0WAVEfmt "s))), kImageKindNeeded);
  EXPECT_EQ(failure(read(file("renamed.bmp", png))), kImageKindNeeded);
  EXPECT_EQ(failure(read(file("noext", png))), kImageKindNeeded);
  // The pick is "missing.png" but the path asked for is "missing.pngx". It neither exists nor has
  // an image extension, and still the answer is kFileNotPicked, so the record is consulted first.
  EXPECT_EQ(failure(read(file("missing.png", png) + "x")), kFileNotPicked);
  const std::string chosen_then_gone = file("gone.png", png);
  // A pick stays on record after its file is gone, so the call gets past that check and reports
  // the missing file.
  fs::remove(chosen_then_gone);
  EXPECT_EQ(failure(read(chosen_then_gone)), kAttachmentFileNotFound);
  // This pick exists and has an image extension, so it shows that a directory is refused when it
  // comes to reading.
  fs::create_directory(picked.path() / "folder.png");
  state->picked_files().remember(PickedFiles::Dialog::Open,
                                 (picked.path() / "folder.png").string());
  EXPECT_EQ(failure(read((picked.path() / "folder.png").string())), kImageUnreadable);
  // A real image that no dialog returned, or that only the save dialog returned, is not read.
  const std::string unpicked = file("unpicked.png", png, false);
  EXPECT_EQ(failure(read(unpicked)), kFileNotPicked);
  // The same path is now on record, but for saving only, and that must not open it for reading.
  state->picked_files().remember(PickedFiles::Dialog::Save, unpicked);
  EXPECT_EQ(failure(read(unpicked)), kFileNotPicked);
}

}  // namespace
}  // namespace app_lib
