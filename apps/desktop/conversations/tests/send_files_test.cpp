/*
 * Runs the sending of picked files, failed file rows and voice recordings against a worker double,
 * and checks what each call hands over or why it refuses. Every hand-over is recorded in
 * services.workers.sends, where kind tells a new "file", a "retry" of a copy the worker kept, and
 * a "refused-file" that stands for a failed row. services.workers.handed_files keeps the staged
 * files alive, so clearing it plays the part of a worker that is done. Most tests first give the
 * contact a mailbox, since without one a send is refused before the part under test. Tests that
 * lock the profile do so last, because later calls would then be refused as locked.
 */
#include "app_lib/conversations/send_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app_lib/contacts/contact_list.h"
#include "app_lib/conversations/attachment_staging.h"
#include "app_lib/conversations/attachments.h"
#include "app_lib/helpers/personal_relay.h"
#include "base/encoding.h"
#include "core_policy/attachment.h"
#include "messenger_app/face/texts.h"
#include "messenger_app/testing/sealed_media.h"
#include "send_fixture.h"

namespace app_lib {
namespace {

namespace fs = std::filesystem;
using testing::kRelay;
using testing::RecordedSend;

// The members are public because the lambdas of the refusal table and the photo helpers are not
// part of the class and reach home and the setup methods through a SendFiles reference.
class SendFiles : public testing::SendFixture {
 public:
  // Sets up files and picks that differ on purpose. "gone.jpg" is picked but never written,
  // "other.jpg" is written but never picked, and the directory, the profile's database and the
  // system file are picked too, so that their refusals can't come from a missing pick.
  SendFiles() {
    // Must come before the writes: an ofstream does not create directories and would fail without
    // a word.
    fs::create_directories(home);
    // The content is 12 characters long, which is the size kPhotoRow expects.
    std::ofstream(home / "photo.jpg", std::ios::binary) << "twelve bytes";
    std::ofstream(home / "other.jpg", std::ios::binary) << "other bytes";
    // The person chose these in the open dialog (nothing of "other.jpg").
    for (const fs::path& path :
         {home / "photo.jpg", home / "gone.jpg", fs::path(home.string() + "/"),
          root.path() / "messenger.db", fs::path("/etc/passwd")})
      state->picked_files().remember(PickedFiles::Dialog::Open, path.string());
  }
  // Only builds the path a staged copy would have; whether a file is there is for the caller to
  // check. The staging directory must be available, as the result is dereferenced unchecked.
  fs::path staged_copy_of(std::string_view name) {
    return *backend().face().texts().staging().directory() / fs::path(name);
  }
  // Adds an outgoing attachment row in state "Failed". The order of calls matters: the row added
  // last is the one a retry in that chat takes up.
  void failed_attachment(std::string_view chat_id, std::string_view id) {
    message(chat_id, id, "out",
            base::as_text(messenger_app::testing::attachment_row_body("a.jpg", 3)), "Failed");
    tick();
  }

  // Declared before home because members are initialised in the order of declaration and home is
  // built from this path.
  messenger_app::testing::TempDir elsewhere;
  const fs::path home = elsewhere.path() / "home";
};

TEST_F(SendFiles, APickedFileIsHandedToTheWorker) {
  mailbox("alice", "mb-alice");
  ASSERT_TRUE(send_file(*state, "alice", (home / "photo.jpg").string(), std::nullopt).has_value());
  ASSERT_EQ(services.workers.sends.size(), 1u);
  const RecordedSend& sent = services.workers.sends[0];
  EXPECT_EQ(sent.kind, "file");
  EXPECT_EQ(sent.relay, kRelay);
  EXPECT_EQ(sent.contact_id, "alice");
  EXPECT_EQ(sent.contact_mailbox, "mb-alice");
  EXPECT_EQ(sent.sender_id, "me");
  EXPECT_EQ(sent.body, (home / "photo.jpg").string());
  // Without a retry the id is newly made, so only its form can be checked.
  EXPECT_TRUE(message_id_form(sent.message_id));
  ASSERT_EQ(services.workers.handed_files.size(), 1u);

  // A "file://" pick reaches the worker as a private copy, which stays until the worker is done.
  ASSERT_TRUE(
      send_file(*state, "alice", "file://" + (home / "photo.jpg").string(), false).has_value());
  EXPECT_EQ(services.workers.sends.back().body, staged_copy_of("photo.jpg").string());
  EXPECT_TRUE(fs::exists(staged_copy_of("photo.jpg")));
  // Drops the handles as a finished worker would. The staged copy goes with them, while the
  // person's own file has to stay.
  services.workers.handed_files.clear();
  EXPECT_FALSE(fs::exists(staged_copy_of("photo.jpg")));
  EXPECT_TRUE(fs::exists(home / "photo.jpg"));
}

// A failed file is sent again from its own sealed copy, also after a restart (nothing of the
// page's last attempt is needed): its plaintext under its name, under the row's id.
// A file row goes again through the worker, which sends the copy it kept; only a file it does
// not keep is staged from the sealed copy of an earlier upload.
TEST_F(SendFiles, AFailedFileIsSentAgainFromItsStoredCopy) {
  mailbox("alice", "mb-alice");
  const fs::path dir = attachments_dir(backend());
  // Seals "the notes" under "blob-1", the upload that row f1 names. Nothing is stored for
  // "blob-2", so f2 has no copy to fall back on.
  messenger_app::testing::store_sealed_media(backend().face().texts().media_key(history_key()), dir,
                                             "blob-1", "notes.txt", "text/plain", "the notes");
  message("alice", "f1", "out",
          testing::attachment_body(R"({"blob_id":"blob-1","filename":"notes.txt"})"), "Failed");
  message("alice", "f2", "out",
          testing::attachment_body(R"({"blob_id":"blob-2","filename":"gone.txt"})"), "Failed");
  message("alice", "t1", "out", "текст", "Failed");

  // The worker accepts this retry, so the sealed copy is not needed and only one send is recorded.
  auto kept = resend_file(*state, "alice", "f1");
  ASSERT_TRUE(kept.has_value()) << kept.error();
  ASSERT_EQ(services.workers.sends.size(), 1u);
  EXPECT_EQ(services.workers.sends[0].kind, "retry");
  EXPECT_EQ(services.workers.sends[0].message_id, "f1");
  EXPECT_EQ(services.workers.sends[0].contact_mailbox, "mb-alice");
  services.workers.sends.clear();

  // With the retry refused, resend_file falls back to the sealed copy: sends[0] is the refused
  // retry and sends[1] the new "file" send, still under the id f1.
  services.workers.refuse_retry = "send-not-retryable";
  auto resent = resend_file(*state, "alice", "f1");
  ASSERT_TRUE(resent.has_value()) << resent.error();
  ASSERT_EQ(services.workers.sends.size(), 2u);
  EXPECT_EQ(services.workers.sends[1].kind, "file");
  EXPECT_EQ(services.workers.sends[1].message_id, "f1");
  EXPECT_EQ(services.workers.sends[1].body, staged_copy_of("notes.txt").string());
  std::ifstream staged(staged_copy_of("notes.txt"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(staged), {}), "the notes");
  services.workers.handed_files.clear();
  EXPECT_FALSE(fs::exists(staged_copy_of("notes.txt")));

  // The worker still refuses retries and no sealed copy exists, so both ways are used up.
  EXPECT_EQ(resend_file(*state, "alice", "f2").error(), kResendFileGone);
  // These three stop before the worker is asked: a text row, an unknown id, and f1 looked up under
  // a chat it does not belong to. The count below shows it: two sends for f1 and one for f2 make
  // 3.
  EXPECT_EQ(resend_file(*state, "alice", "t1").error(), kNothingToResend);
  EXPECT_EQ(resend_file(*state, "alice", "nope").error(), kNothingToResend);
  EXPECT_EQ(resend_file(*state, "bob", "f1").error(), kNothingToResend);
  EXPECT_EQ(services.workers.sends.size(), 3u);  // f2's retry, refused
}

// A row of the older "[attachment: …]" form goes again through the copy the worker kept; it
// names no upload to open a copy from.
TEST_F(SendFiles, AnOlderFileRowIsSentAgainFromTheWorkersCopyOnly) {
  mailbox("alice", "mb-alice");
  message("alice", "o1", "out", "[attachment: old.txt \u2192 /p/attachments/x.tavm]", "Failed");
  // The closing bracket is missing, so this row does not count as an attachment and there is
  // nothing to resend.
  message("alice", "o2", "out", "[attachment: old.txt", "Failed");

  auto kept = resend_file(*state, "alice", "o1");
  ASSERT_TRUE(kept.has_value()) << kept.error();
  ASSERT_EQ(services.workers.sends.size(), 1u);
  EXPECT_EQ(services.workers.sends[0].kind, "retry");
  EXPECT_EQ(services.workers.sends[0].message_id, "o1");

  services.workers.refuse_retry = "send-not-retryable";
  EXPECT_EQ(resend_file(*state, "alice", "o1").error(), kResendFileGone);
  EXPECT_EQ(resend_file(*state, "alice", "o2").error(), kNothingToResend);
  // Both entries are retries of o1, the accepted and the refused one; o2 never got as far as the
  // worker.
  EXPECT_EQ(services.workers.sends.size(), 2u);
}

// The "Failed" row a refusal leaves: the file's name and size.
struct FailedRow {
  // Compared with the body of the "refused-file" record, which holds the bare name and not the
  // path.
  std::string name;
  // 0 when the file could not be read, as for "gone.jpg".
  uint64_t size;
};
const std::optional<FailedRow> kNoRow;
const std::optional<FailedRow> kPhotoRow = FailedRow{"photo.jpg", 12};

// One row of the refusal table. arrange and picked are functions because the temporary paths exist
// only once the row's own fixture has been built.
struct FileRefusal {
  // Becomes the last part of the test's name, so it has to be unique in the table and made of
  // letters, digits or underscores.
  const char* name;
  std::function<void(SendFiles&)> arrange;
  std::function<std::string(SendFiles&)> picked;
  std::string refusal;
  std::optional<FailedRow> failed_row;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FileRefusal. Without it a failure would print the raw bytes of the struct.
void PrintTo(const FileRefusal& c, std::ostream* out) { *out << c.name; }

// Each table row runs on a fresh fixture, so a row that deletes "photo.jpg" or closes the queue
// does not affect the others.
class SendFileRefusal : public SendFiles, public ::testing::WithParamInterface<FileRefusal> {};

std::string photo(SendFiles& f) { return (f.home / "photo.jpg").string(); }
std::string photo_reference(SendFiles& f) { return "file://" + photo(f); }

TEST_P(SendFileRefusal, LeavesTheRowItShould) {
  // Has to run before the send, and before picked is asked for the path.
  GetParam().arrange(*this);
  auto answer = send_file(*state, "alice", GetParam().picked(*this), std::nullopt);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), GetParam().refusal);
  if (const auto& row = GetParam().failed_row) {
    // Exactly one record: the refusal came before any "file" send was handed over.
    ASSERT_EQ(services.workers.sends.size(), 1u);
    EXPECT_EQ(services.workers.sends[0].kind, "refused-file");
    EXPECT_EQ(services.workers.sends[0].chat_id, "alice");
    EXPECT_EQ(services.workers.sends[0].body, row->name);
    EXPECT_EQ(services.workers.sends[0].size, row->size);
  } else {
    // Looks at the kind only, so a send that was recorded and then turned down by the worker does
    // not fail the row.
    for (const RecordedSend& sent : services.workers.sends) EXPECT_NE(sent.kind, "refused-file");
  }
  EXPECT_FALSE(fs::exists(staged_copy_of("photo.jpg")));  // no staged copy is left behind
}

// The rows fall into three groups. A pick that is not allowed leaves no failed row; an allowed
// pick that can't be read leaves one of size 0; a readable pick refused because of the contact,
// the identity or the relay leaves one with the real size. The closed queue, refused by the worker
// itself, again leaves none. The directory is picked with a trailing slash, which is dropped for
// the name: ".../home/" is shown as "home".
INSTANTIATE_TEST_SUITE_P(
    Table, SendFileRefusal,
    ::testing::Values(
        FileRefusal{"InternalFile", [](auto&) {},
                    [](SendFiles& f) { return (f.root.path() / "messenger.db").string(); },
                    std::string(kInternalFileRefused), kNoRow},
        FileRefusal{"SystemFile", [](auto&) {}, [](auto&) { return std::string("/etc/passwd"); },
                    std::string(kSystemFileRefused), kNoRow},
        FileRefusal{"RemoteHost", [](auto&) {},
                    [](SendFiles& f) { return "file://files.example.com" + photo(f); },
                    std::string(kPickNotLocal), kNoRow},
        FileRefusal{"NotChosenInTheDialog", [](auto&) {},
                    [](SendFiles& f) { return (f.home / "other.jpg").string(); },
                    std::string(kFileNotPicked), kNoRow},
        FileRefusal{"ReferenceNotChosenInTheDialog", [](auto&) {},
                    [](SendFiles& f) { return "file://" + (f.home / "other.jpg").string(); },
                    std::string(kFileNotPicked), kNoRow},
        // Picked, but no file to read by the time of the send: each leaves its row.
        FileRefusal{"ReferenceGone", [](auto&) {},
                    [](SendFiles& f) { return "file://" + (f.home / "gone.jpg").string(); },
                    "не удалось прочитать выбранный файл «gone.jpg»", FailedRow{"gone.jpg", 0}},
        FileRefusal{"PathGone", [](auto&) {},
                    [](SendFiles& f) { return (f.home / "gone.jpg").string(); },
                    "не удалось прочитать выбранный файл «gone.jpg»", FailedRow{"gone.jpg", 0}},
        FileRefusal{"DeletedAfterThePick", [](SendFiles& f) { fs::remove(f.home / "photo.jpg"); },
                    photo, "не удалось прочитать выбранный файл «photo.jpg»",
                    FailedRow{"photo.jpg", 0}},
        FileRefusal{"ADirectory", [](auto&) {}, [](SendFiles& f) { return f.home.string() + "/"; },
                    "не удалось прочитать выбранный файл «home»", FailedRow{"home", 0}},
        FileRefusal{"RequestNotAccepted",
                    [](SendFiles& f) {
                      // The mailbox is set here and in the rows after "NoMailbox" so that a
                      // missing mailbox can't be the reason for the refusal.
                      f.mailbox("alice", "mb");
                      f.contact("alice", "PendingInbound");
                    },
                    photo_reference, std::string(kMediaNeedsApproval), kPhotoRow},
        FileRefusal{"NoMailbox", [](auto&) {}, photo_reference, std::string(kNoRecipientMailbox),
                    kPhotoRow},
        FileRefusal{"RotationPending",
                    [](SendFiles& f) {
                      f.mailbox("alice", "mb");
                      f.rotation_pending();
                    },
                    photo_reference, "identity-rotation-pending", kPhotoRow},
        FileRefusal{"NoRelay",
                    [](SendFiles& f) {
                      f.mailbox("alice", "mb");
                      f.no_relay();
                    },
                    photo_reference, std::string(kNoRelayConfigured), kPhotoRow},
        FileRefusal{"StalePersonalInvite",
                    [](SendFiles& f) {
                      f.mailbox("alice", "mb");
                      f.stale_personal_invite();
                    },
                    photo_reference, std::string(kStalePersonalRelayInvite), kPhotoRow},
        FileRefusal{"WorkerQueueClosed",
                    [](SendFiles& f) {
                      // Here everything before the hand-over succeeds; the worker's own code is
                      // passed on unchanged as the error.
                      f.mailbox("alice", "mb");
                      f.services.workers.refuse_send = "send-queue-closed";
                    },
                    photo_reference, "send-queue-closed", kNoRow}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SendFiles, AnAttachmentLeavesAPendingRequestAlone) {
  mailbox("alice", "mb");
  contact("alice", "PendingInbound");
  EXPECT_EQ(send_file(*state, "alice", photo(*this), std::nullopt).error(), kMediaNeedsApproval);
  // The refused send must have no side effect: the trust is still what contact() stored, so trying
  // to send a file does not accept the request.
  EXPECT_EQ(trust_of("alice"), "PendingInbound");
}

TEST_F(SendFiles, ARetryReusesTheFailedRowsId) {
  mailbox("alice", "mb");
  failed_attachment("alice", "older-failure");
  failed_attachment("alice", "last-failure");
  // A newer failed row that is not an attachment. A retry that simply took the last "Failed" row
  // would pick this one.
  message("alice", "a-text", "out", "not an attachment", "Failed");
  ASSERT_TRUE(send_file(*state, "alice", photo(*this), true).has_value());
  EXPECT_EQ(services.workers.sends.back().message_id, "last-failure");
  // The row is found by chat, not by name or type: a voice note takes over the id of a failed
  // "a.jpg".
  ASSERT_TRUE(send_voice(*state, "alice", base::Bytes{1, 2, 3}, "ogg", true).has_value());
  EXPECT_EQ(services.workers.sends.back().message_id, "last-failure");
  // An explicit false and no value at all both mean a new send, even though failed attachments are
  // there.
  for (std::optional<bool> retry : {std::optional<bool>(false), std::optional<bool>()}) {
    ASSERT_TRUE(send_file(*state, "alice", photo(*this), retry).has_value());
    EXPECT_TRUE(message_id_form(services.workers.sends.back().message_id));
  }
  // A chat without a failed attachment gets a new id on a retry too; so does a refused retry.
  mailbox("bob", "mb-bob");
  ASSERT_TRUE(send_file(*state, "bob", photo(*this), true).has_value());
  EXPECT_TRUE(message_id_form(services.workers.sends.back().message_id));
  // "carol" has no mailbox, so the send is refused. With no failed attachment to reuse, the
  // refusal is recorded under a new id; once there is one, as below, it is recorded under that
  // row's id.
  EXPECT_FALSE(send_file(*state, "carol", photo(*this), true).has_value());
  EXPECT_TRUE(message_id_form(services.workers.sends.back().message_id));
  failed_attachment("carol", "carol-failure");
  EXPECT_FALSE(send_file(*state, "carol", photo(*this), true).has_value());
  EXPECT_EQ(services.workers.sends.back().kind, "refused-file");
  EXPECT_EQ(services.workers.sends.back().message_id, "carol-failure");
}

TEST_F(SendFiles, VoiceExtensions) {
  struct Case {
    std::string_view ext;
    // Blanks around the extension and capitals are ignored, but the rest must match one of the
    // accepted names; otherwise it is "webm". So "OGG " gives "ogg" and "m4a!" gives "webm".
    std::string_view sent;
    // Saving filters instead of matching: other characters are dropped, the case is kept and at
    // most five characters remain. "a.b-c_d#e$f" has six letters and gives "abcde"; "webm" is used
    // only when nothing is left, as for "!!!".
    std::string_view saved;
  };
  const Case cases[] = {
      {"OGG ", "ogg", "OGG"},  {"opus", "opus", "opus"}, {" m4a", "m4a", "m4a"},
      {"wav", "wav", "wav"},   {"mp3", "webm", "mp3"},   {"", "webm", "webm"},
      {"m4a!", "webm", "m4a"}, {"!!!", "webm", "webm"},  {"a.b-c_d#e$f", "webm", "abcde"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(voice_send_extension(c.ext), c.sent) << c.ext;
    EXPECT_EQ(voice_save_extension(c.ext), c.saved) << c.ext;
  }
}

TEST_F(SendFiles, AVoiceNoteIsWrittenAndHandedOver) {
  mailbox("alice", "mb");
  ASSERT_TRUE(send_voice(*state, "alice", base::Bytes{1, 2, 3}, "OGG ", std::nullopt).has_value());
  // Copied out now, because the next send adds to the list and back() will then be another entry.
  const fs::path written = services.workers.sends.back().body;
  EXPECT_EQ(services.workers.sends.back().kind, "file");
  EXPECT_EQ(written.parent_path(), *backend().face().texts().staging().directory());
  EXPECT_EQ(written.extension(), ".ogg");
  ASSERT_TRUE(send_voice(*state, "alice", base::Bytes{1}, "mp3", std::nullopt).has_value());
  EXPECT_EQ(fs::path(services.workers.sends.back().body).extension(), ".webm");
  // A recording exists only as this staged file, so it is removed for good once the worker lets go
  // of it.
  services.workers.handed_files.clear();
  EXPECT_FALSE(fs::exists(written));
}

TEST_F(SendFiles, VoiceRefusals) {
  // An empty recording is refused before the mailbox is looked at, and no failed row is recorded
  // for it.
  EXPECT_EQ(send_voice(*state, "alice", {}, "ogg", std::nullopt).error(), kEmptyRecording);
  EXPECT_TRUE(services.workers.sends.empty());

  EXPECT_EQ(send_voice(*state, "alice", base::Bytes(5, 1), " OGG", std::nullopt).error(),
            kNoRecipientMailbox);
  mailbox("alice", "mb");
  // The cached limit goes with the relay it was learned from. At 4 bytes, a recording of 5 is
  // refused and one of exactly 4 passes, so the limit itself is still allowed.
  backend().attachment_limit_cache = {std::string(kRelay), 4};
  EXPECT_EQ(send_voice(*state, "alice", base::Bytes(5, 1), "mp3", std::nullopt).error(),
            kVoiceOverRelayLimit);
  EXPECT_TRUE(send_voice(*state, "alice", base::Bytes(4, 1), "mp3", std::nullopt).has_value());
  // A limit known for another relay does not apply; the default one does.
  backend().attachment_limit_cache = {"https://other.example", 4};
  // One byte over the default limit, and with a different error than for a limit known from the
  // relay.
  EXPECT_EQ(send_voice(*state, "alice",
                       base::Bytes(core_policy::attachment::kDefaultOutboundLimit + 1, 1), "wav",
                       std::nullopt)
                .error(),
            kVoiceOverMessageLimit);
  ASSERT_EQ(services.workers.sends.size(), 4u);
  struct Row {
    std::string_view name;
    uint64_t size;
  };
  // The names are "voice" with the extension used for sending, hence "voice.webm" for "mp3". The
  // last size is the default limit of 104857600 plus 1.
  const Row rows[] = {{"voice.ogg", 5}, {"voice.webm", 5}, {"voice.wav", 104857601}};
  // Index 2 is left out: it is the 4-byte recording that was accepted.
  const RecordedSend* refused[] = {&services.workers.sends[0], &services.workers.sends[1],
                                   &services.workers.sends[3]};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(refused[i]->kind, "refused-file");
    EXPECT_EQ(refused[i]->chat_id, "alice");
    EXPECT_EQ(refused[i]->body, rows[i].name);
    EXPECT_EQ(refused[i]->size, rows[i].size);
  }
  lock_profile();
  EXPECT_EQ(send_voice(*state, "alice", base::Bytes{1}, "ogg", std::nullopt).error(), "locked");
  // A locked profile records no failed row, so the count stays at 4.
  EXPECT_EQ(services.workers.sends.size(), 4u);
}

// A saved recording lies in the profile's own staging directory and the page gets an id for it,
// never a path; send_file with that id sends the recording and the worker then answers for it.
TEST_F(SendFiles, SavingAVoiceNoteAnswersAnIdThatSendFileTakes) {
  mailbox("alice", "mb");
  auto saved = save_voice(*state, base::to_base64(base::as_bytes(std::string_view("rec"))), "m4a!");
  ASSERT_TRUE(saved.has_value()) << saved.error();
  ASSERT_TRUE(saved->starts_with(kStagedVoicePrefix)) << *saved;
  // What follows the prefix is a bare file name. The check for "/" makes sure that the page learns
  // no path from it.
  const std::string name = saved->substr(kStagedVoicePrefix.size());
  EXPECT_EQ(name.find('/'), std::string::npos);
  EXPECT_TRUE(name.ends_with(".m4a"));
  // Built from the profile directory rather than from the answer, which shows where the recording
  // really lies.
  const fs::path file =
      backend().profile_dir / std::string(messenger_app::face::kStagingDirName) / name;
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "rec");

  // The id was never remembered as a pick; send_file takes it by its prefix.
  ASSERT_TRUE(send_file(*state, "alice", *saved, std::nullopt).has_value());
  // Canonical forms are compared because the two paths may be spelled differently. fs::canonical
  // throws for a missing file, so this has to come before the handles are dropped.
  EXPECT_EQ(fs::canonical(services.workers.sends.back().body), fs::canonical(file));
  services.workers.handed_files.clear();
  EXPECT_FALSE(fs::exists(file));
  // Sent once, the id names nothing; nor does an id of another shape.
  for (const std::string& id : {*saved, std::string(kStagedVoicePrefix) + "../photo.jpg"})
    EXPECT_EQ(send_file(*state, "alice", id, std::nullopt).error(), kStagedVoiceMissing) << id;

  // Nothing of "!!" is left after filtering, so the extension falls back to "webm".
  saved = save_voice(*state, "cmVj", "!!");
  ASSERT_TRUE(saved.has_value());
  EXPECT_TRUE(saved->ends_with(".webm"));
  // The second recording is never sent, so no worker handle would remove it.
  backend().face().texts().staging().wipe_everything();

  EXPECT_EQ(save_voice(*state, "not base64!", "ogg").error(), kBadBase64);
  lock_profile();
  // The same data was accepted above, so the lock is the only reason left for a refusal.
  EXPECT_EQ(save_voice(*state, "cmVj", "ogg").error(), "locked");
}

TEST(PickedFileName, NamesAsTheInterfaceShowsThem) {
  // The blank at the end is dropped, while the blanks inside the name and the Cyrillic letters are
  // kept.
  EXPECT_EQ(picked_file_name("/home/u/Документы/отчёт за год.pdf "), "отчёт за год.pdf");
  EXPECT_EQ(picked_file_name("/"), "file");
  EXPECT_EQ(picked_file_name("content://media/external/1"), "");
}

}  // namespace
}  // namespace app_lib
