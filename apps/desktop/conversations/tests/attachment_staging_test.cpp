/*
 * Checks which paths may be sent and how a picked one becomes a file ready to send, over real
 * files in a temporary tree. The fixture lays out a state root, a sibling with a similar name, an
 * outside folder and a record of dialog picks. One test asks the guard alone, without that record;
 * the others go through staging with both the protected roots and the picks. Copies are followed
 * on disk, from the staging directory to their removal.
 */
#include "app_lib/conversations/attachment_staging.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include <sys/stat.h>

#include "messenger_app/face/testing/fake_texts.h"
#include "messenger_app/testing/profile_test_support.h"

namespace app_lib {
namespace {

namespace fs = std::filesystem;

// Creates missing parents first, so the fixture can name nested files in any order. The temporary
// stream closes at the end of the statement, which flushes the text before anyone reads it.
void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class Staging : public ::testing::Test {
 protected:
  Staging() {
    write_file(state_root / "messenger.db", "db");
    write_file(state_root / "profiles" / "work" / "messenger.db", "db");
    write_file(sibling / "photo.jpg", "jpg");
    write_file(outside / "отчёт.pdf", "pdf");
    write_file(outside / "etcetera" / "passwd", "not a system file");
    write_file(outside / "not-chosen.txt", "txt");
    // These two names lie outside the state root but resolve inside it, one as a file link and one
    // through a directory link. A check of the spelled path alone would let them pass.
    fs::create_symlink(state_root / "messenger.db", outside / "innocent.db");
    fs::create_directory_symlink(state_root, outside / "root-link");
    // No writer opens this pipe, so a blocking open for reading would hang the test instead of
    // failing it.
    EXPECT_EQ(::mkfifo((outside / "pipe").c_str(), 0600), 0);
    // What the person chose in the open dialog (nothing of "not-chosen.txt").
    for (const fs::path& path :
         {outside / "отчёт.pdf", outside / "missing.pdf", outside, fs::path(outside.string() + "/"),
          outside / "pipe", fs::path("/etc/passwd"), outside / "innocent.db"})
      picks.remember(PickedFiles::Dialog::Open, path.string());
    // The file is on record, but under the save dialog, so its refusal later shows that the two
    // kinds of pick are kept apart.
    picks.remember(PickedFiles::Dialog::Save, (outside / "not-chosen.txt").string());
  }

  // Directory iteration has no fixed order; a set lets two snapshots be compared directly.
  std::set<fs::path> staged_files() {
    std::set<fs::path> files;
    for (const auto& entry : fs::directory_iterator(*staging.directory()))
      files.insert(entry.path());
    return files;
  }

  // Members are built in the order declared: `staging` refers into `texts`, and the paths below
  // start from `dir`, so neither may move above its source.
  messenger_app::face::testing::FakeTexts texts;
  messenger_app::face::OutgoingStaging& staging = texts.staging();
  messenger_app::testing::TempDir dir;
  const fs::path state_root = dir.path() / "tavrin-messenger";
  const fs::path sibling = dir.path() / "tavrin-messenger-old";  // shares the root's prefix
  const fs::path outside = dir.path() / "home";
  const std::vector<fs::path> roots{state_root, state_root / "profiles" / "work"};
  PickedFiles picks;
};

TEST_F(Staging, TheGuardRefusesTheProgramsOwnAndSystemFiles) {
  struct Case {
    std::string path;
    // Empty means that the guard lets the path through.
    std::optional<std::string_view> refusal;
  };
  // The allowed rows mark the edges. "tavrin-messenger-old" begins with the root's name but is
  // another directory, "etcetera" only starts like "etc", and "/etc" itself passes although
  // "/etc/passwd" does not.
  const Case cases[] = {
      {(state_root / "messenger.db").string(), kInternalFileRefused},
      {(state_root / "profiles" / "work" / "messenger.db").string(), kInternalFileRefused},
      {state_root.string(), kInternalFileRefused},
      {(outside / "innocent.db").string(), kInternalFileRefused},           // a link into it
      {(outside / "root-link" / "messenger.db").string(), kInternalFileRefused},
      {(state_root / "profiles" / ".." / "messenger.db").string(), kInternalFileRefused},
      {(state_root / "not-yet-there").string(), kInternalFileRefused},      // unresolved
      {(sibling / "photo.jpg").string(), std::nullopt},
      {(outside / "отчёт.pdf").string(), std::nullopt},
      {"/etc/passwd", kSystemFileRefused},
      {"/proc/self/environ", kSystemFileRefused},
      {"/etc", std::nullopt},
      {(outside / "etcetera" / "passwd").string(), std::nullopt},
  };
  for (const Case& c : cases) {
    auto judged = send_path_exfil_guard(c.path, roots);
    if (c.refusal) {
      // Must be an ASSERT, because error() may be read only when there is no value.
      ASSERT_FALSE(judged.has_value()) << c.path;
      EXPECT_EQ(judged.error(), *c.refusal) << c.path;
    } else {
      // The streamed message is evaluated only when the check fails, so error() is not touched on
      // a success.
      EXPECT_TRUE(judged.has_value()) << c.path << ": " << judged.error();
    }
  }
}

TEST_F(Staging, APlainPathIsSentWhereItLies) {
  const fs::path picked = outside / "отчёт.pdf";
  {
    // The inner scope ends the pick's life, so the check after it sees what dropping the pick did
    // to the file.
    auto pick = stage_picked_attachment(staging, picked.string(), roots, picks);
    ASSERT_TRUE(pick.has_value()) << pick.error();
    EXPECT_EQ(pick->path(), picked);
  }
  EXPECT_TRUE(fs::exists(picked));  // dropping the pick leaves the user's file alone
}

TEST_F(Staging, AFileReferenceIsCopiedAndTheCopyWipedUnlessHandedOver) {
  // "localhost" counts as this machine in a file reference; another host is refused with
  // kPickNotLocal in the last test.
  const std::string reference = "file://localhost" + (outside / "отчёт.pdf").string();
  fs::path staged;
  {
    auto pick = stage_picked_attachment(staging, reference, roots, picks);
    ASSERT_TRUE(pick.has_value()) << pick.error();
    staged = pick->path();
    EXPECT_EQ(staged.parent_path(), *staging.directory());
    // The copy keeps the user's file name, and only its directory differs.
    EXPECT_EQ(staged.filename(), "отчёт.pdf");
  }
  EXPECT_FALSE(fs::exists(staged));

  // Percent-escapes are decoded; a handed-over copy is the worker's to wipe.
  std::optional<messenger_app::face::OutgoingFile> handed;
  {
    // The record holds the name unescaped, so the reference has to be decoded before it is looked
    // up among the picks.
    auto pick = stage_picked_attachment(
        staging, "file://" + (outside / "%D0%BE%D1%82%D1%87%D1%91%D1%82.pdf").string(), roots, picks);
    ASSERT_TRUE(pick.has_value()) << pick.error();
    staged = pick->path();
    // The file now belongs to `handed`, so the pick's end leaves the copy in place. Resetting
    // `handed` is what wipes it, and the original stays.
    handed.emplace(std::move(*pick).hand_over());
  }
  EXPECT_TRUE(fs::exists(staged));
  handed.reset();
  EXPECT_FALSE(fs::exists(staged));
  EXPECT_TRUE(fs::exists(outside / "отчёт.pdf"));
}

// Nothing is sent that the open dialog did not return in this run, whatever the page names (a
// path the save dialog answered included), and nothing of it is read or copied. A pick that is
// no regular file to read now (gone since the pick, a directory, a pipe, which is not waited
// on) is refused under its name.
TEST_F(Staging, PicksThatCannotBeStaged) {
  struct Case {
    std::string reference;
    std::string refusal;
  };
  const auto unreadable = [](std::string_view name) {
    return "не удалось прочитать выбранный файл «" + std::string(name) + "»";
  };
  const auto staged_before = staged_files();
  // The rows also fix which refusal wins. The picked "/etc/passwd" and "innocent.db" still fall to
  // the guard, while the state root's own "messenger.db", which was not picked, answers
  // kFileNotPicked. The "." row shows that a pick is matched by its spelling. With a trailing
  // slash the last path component is empty, yet the refusal must still say "home".
  const Case cases[] = {
      {"file://files.example.com" + (outside / "отчёт.pdf").string(), std::string(kPickNotLocal)},
      {"file://" + (outside / "missing.pdf").string(), unreadable("missing.pdf")},
      {"file://" + outside.string(), unreadable("home")},  // a directory
      {(outside / "missing.pdf").string(), unreadable("missing.pdf")},
      {outside.string(), unreadable("home")},
      {outside.string() + "/", unreadable("home")},
      {(outside / "pipe").string(), unreadable("pipe")},
      {"file:///etc/passwd", std::string(kSystemFileRefused)},
      {"file://" + (outside / "innocent.db").string(), std::string(kInternalFileRefused)},
      {(outside / "not-chosen.txt").string(), std::string(kFileNotPicked)},
      {"file://" + (outside / "not-chosen.txt").string(), std::string(kFileNotPicked)},
      {"file://localhost" + (outside / "not-chosen.txt").string(), std::string(kFileNotPicked)},
      // not as the dialog answered
      {(outside / "." / "отчёт.pdf").string(), std::string(kFileNotPicked)},
      {(state_root / "messenger.db").string(), std::string(kFileNotPicked)},
  };
  for (const Case& c : cases) {
    auto pick = stage_picked_attachment(staging, c.reference, roots, picks);
    ASSERT_FALSE(pick.has_value()) << c.reference;
    EXPECT_EQ(pick.error(), c.refusal) << c.reference;
  }
  // Equal snapshots show that no refused reference left a partial copy behind.
  EXPECT_EQ(staged_files(), staged_before);
}

}  // namespace
}  // namespace app_lib
