#include "app_lib/backup_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>

#include "app_lib/app_state.h"
#include "app_lib/unlock.h"
#include "backend_test_support.h"
#include "messenger_app/face/core_session.h"

namespace app_lib {
namespace {

namespace fs = std::filesystem;

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class Backups : public testing::AppFixture {
 protected:
  Backups() {
    make_profile(root(), "private", testing::seed_of(1));
    EXPECT_TRUE(unlock(app, std::nullopt).has_value());
  }
  // A backup to `path` as the save dialog answered it.
  BackupRequest request(const fs::path& path, std::string password) {
    state->picked_files().remember(PickedFiles::Dialog::Save, path.string());
    return unpicked(path.string(), std::move(password));
  }
  // `path` as the open dialog answered it.
  std::string chosen(const fs::path& path) {
    state->picked_files().remember(PickedFiles::Dialog::Open, path.string());
    return path.string();
  }
  // Another identity's profile made and opened in the session in place of the first.
  void open_another_identity() {
    auto other = profile_dir(root(), "other");
    make_profile(other, "private", testing::seed_of(2));
    auto backend = state->lock();
    auto opened =
        messenger_app::face::core_session().profiles().unlock_full(keystore, other, std::nullopt);
    ASSERT_TRUE(opened.has_value());
    ASSERT_TRUE(activate(*backend, other, std::move(opened->db), std::move(opened->profile_key),
                         std::move(opened->history_key))
                    .has_value());
    backend->profile_dir = other;
  }
  BackupRequest unpicked(std::string path, std::string password) {
    return {.path = std::move(path), .password = std::move(password), .messages = true,
            .contacts = true, .groups = true, .media = true};
  }
};

TEST_F(Backups, BackupThenRestoreIntoTheSameIdentity) {
  fs::path file = root() / "out" / "copy.tavbak";
  fs::create_directories(file.parent_path());
  ASSERT_TRUE(create_backup(*state, request(file, "  eight ch  ")).has_value());
  ASSERT_TRUE(fs::exists(file));

  // The password was trimmed when the container was sealed, and is used as given on import.
  EXPECT_EQ(restore_profile(*state, chosen(file), "  eight ch  ", "testnet").error(),
            "backup error: wrong password or damaged file");
  ::testing::internal::CaptureStdout();
  auto restored = restore_profile(*state, " " + file.string(), "eight ch", "testnet");
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(restored.has_value()) << restored.error();
  EXPECT_EQ(out,
            "[tavbak] imported into the open profile: 0 thread(s), 0 message(s), 0 contact(s), "
            "0 attachment(s)\n");
}

// The review before an import: the file opened with the password, what it holds answered, what
// the import would refuse refused with the import's words; the profile's files and the file
// stay as they were, and the import then goes as before.
TEST_F(Backups, AReviewReadsTheFileAndRefusesWhatTheImportWouldWritingNothing) {
  const fs::path file = root() / "copy.tavbak";
  ASSERT_TRUE(create_backup(*state, request(file, "long enough")).has_value());
  const fs::path dir = state->lock()->profile_dir;
  auto snapshot = [&] {
    std::map<fs::path, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
      if (entry.is_regular_file()) files[entry.path()] = file_bytes(entry.path());
    files[file] = file_bytes(file);
    return files;
  };
  const auto before = snapshot();

  EXPECT_EQ(inspect_backup(*state, file.string(), "long enough", "testnet").error(),
            kFileNotPicked);
  EXPECT_EQ(inspect_backup(*state, chosen(file), "not the password", "testnet").error(),
            "backup error: wrong password or damaged file");
  EXPECT_EQ(inspect_backup(*state, chosen(file), "long enough", "mainnet").error(),
            "backup error: wrong network");
  auto review = inspect_backup(*state, " " + chosen(file), "long enough", "testnet");
  ASSERT_TRUE(review.has_value()) << review.error();
  EXPECT_EQ(review->account_kind, "private");
  EXPECT_TRUE(review->address.starts_with("mb-")) << review->address;
  EXPECT_EQ(review->network, "testnet");
  const uint64_t now_ms = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count());
  EXPECT_LE(review->created_at_ms, now_ms);
  EXPECT_GT(review->created_at_ms + 600'000, now_ms);
  // What the page reads: an empty profile's copy holds nothing but its identity.
  EXPECT_EQ(wire_json::to_json(*review),
            R"({"accountKind":"private","address":")" + review->address +
                R"(","network":"testnet","createdAtMs":)" + std::to_string(review->created_at_ms) +
                R"(,"threads":0,"messages":0,"contacts":0,"groups":0,"attachments":0})");
  EXPECT_EQ(snapshot(), before);

  // Another identity's file: refused at once, in the import's words.
  ASSERT_NO_FATAL_FAILURE(open_another_identity());
  auto foreign = inspect_backup(*state, chosen(file), "long enough", "testnet");
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error().rfind("this .tavbak belongs to " + review->address + ", but", 0), 0u)
      << foreign.error();

  lock(*state);
  EXPECT_EQ(inspect_backup(*state, chosen(file), "long enough", "testnet").error(),
            kRestoreNeedsOpenIdentity);
}

// A downloaded cloud copy is reviewed and kept for the import, which deletes it.
TEST_F(Backups, AReviewedDownloadedCopyIsLeftForTheImport) {
  const fs::path file = root() / "made.tavbak";
  ASSERT_TRUE(create_backup(*state, request(file, "long enough")).has_value());
  const fs::path downloaded = root() / "cloud-restore-77.tavbak";
  fs::copy_file(file, downloaded);
  ASSERT_TRUE(inspect_backup(*state, downloaded.string(), "long enough", "testnet").has_value());
  EXPECT_TRUE(fs::exists(downloaded));
  ::testing::internal::CaptureStdout();
  auto restored = restore_profile(*state, downloaded.string(), "long enough", "testnet");
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(restored.has_value()) << restored.error();
  EXPECT_FALSE(fs::exists(downloaded));
}

TEST_F(Backups, Refusals) {
  fs::path file = root() / "b.tavbak";
  EXPECT_EQ(create_backup(*state, request(file, "  seven7  ")).error(), kBackupPasswordTooShort);
  ASSERT_TRUE(create_backup(*state, request(file, "long enough")).has_value());
  EXPECT_EQ(create_backup(*state, request(file, "long enough")).error(), kBackupWriteFailed);
  EXPECT_EQ(create_backup(*state, request("content://x", "long enough")).error(),
            kBackupPathNotAbsolute);
  EXPECT_EQ(restore_profile(*state, chosen("content://x"), "long enough", "testnet").error(),
            kBackupReadFailed);
  EXPECT_EQ(restore_profile(*state, chosen(root() / "none"), "long enough", "testnet").error(),
            kBackupReadFailed);

  // Another identity: the backup does not land there.
  ASSERT_NO_FATAL_FAILURE(open_another_identity());
  auto refused = restore_profile(*state, chosen(file), "long enough", "testnet");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().rfind("this .tavbak belongs to ", 0), 0u) << refused.error();

  lock(*state);
  EXPECT_EQ(create_backup(*state, request(root() / "c.tavbak", "long enough")).error(), "locked");
}

// The page names the destination, but a backup is written only where the save dialog pointed:
// a relative path (also one the dialog is said to have answered), a path cut by a NUL byte, a
// path the dialog did not answer or answered only as the open dialog are refused, and nothing
// is written anywhere.
TEST_F(Backups, OnlyThePathTheSaveDialogAnsweredIsWritten) {
  const fs::path chosen = root() / "chosen.tavbak";
  state->picked_files().remember(PickedFiles::Dialog::Open, (root() / "opened.tavbak").string());
  state->picked_files().remember(PickedFiles::Dialog::Save, "relative.tavbak");
  state->picked_files().remember(PickedFiles::Dialog::Save, (root() / "a").string());
  const std::string nul = (root() / "a").string() + std::string("\0", 1) + "b";
  struct Case {
    std::string path;
    std::string_view refusal;
  } cases[] = {
      {"relative.tavbak", kBackupPathNotAbsolute},
      {"", kBackupPathNotAbsolute},
      {nul, kBackupPathHasNul},
      {chosen.string(), kBackupPathNotPicked},
      {" " + chosen.string(), kBackupPathNotAbsolute},
      {(root() / "opened.tavbak").string(), kBackupPathNotPicked},
  };
  const fs::path cwd = fs::current_path();
  fs::current_path(root());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(create_backup(*state, unpicked(c.path, "long enough")).error(), c.refusal);
  }
  fs::current_path(cwd);
  for (const char* name : {"relative.tavbak", "a", "chosen.tavbak", "opened.tavbak"})
    EXPECT_FALSE(fs::exists(root() / name)) << name;
  ASSERT_TRUE(create_backup(*state, request(chosen, "long enough")).has_value());
  EXPECT_TRUE(fs::exists(chosen));
}

// The page names the backup to restore, but only a file the open dialog answered in this run is
// read: one it did not answer, one only the save dialog answered, one in another spelling are
// refused before anything is read (a good backup with the right password imports nothing).
TEST_F(Backups, OnlyAFileTheOpenDialogAnsweredIsRestored) {
  const fs::path file = root() / "good.tavbak";
  ASSERT_TRUE(create_backup(*state, request(file, "long enough")).has_value());
  const fs::path spelled = root() / "." / "good.tavbak";
  for (const std::string& path : {file.string(), spelled.string()}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(restore_profile(*state, path, "long enough", "testnet").error(), kFileNotPicked);
  }
  ::testing::internal::CaptureStdout();
  auto restored = restore_profile(*state, chosen(file), "long enough", "testnet");
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(restored.has_value()) << restored.error();
  EXPECT_TRUE(out.starts_with("[tavbak] imported into the open profile")) << out;
}

TEST_F(Backups, DownloadedCopiesAreDeletedOnlyInsideTheStateRoot) {
  lock(*state);
  fs::path inside = root() / "cloud-restore-123.tavbak";
  fs::path outside = root().parent_path() / (root().filename().string() + "-cloud-restore-1");
  fs::path elsewhere = outside / "cloud-restore-123.tavbak";
  testing::write_text(inside, "x");
  testing::write_text(elsewhere, "x");
  EXPECT_EQ(restore_profile(*state, inside.string(), "pw", "testnet").error(),
            kRestoreNeedsOpenIdentity);
  EXPECT_EQ(restore_profile(*state, elsewhere.string(), "pw", "testnet").error(), kFileNotPicked);
  EXPECT_FALSE(fs::exists(inside));
  EXPECT_TRUE(fs::exists(elsewhere));
  fs::remove_all(outside);
}

}  // namespace
}  // namespace app_lib
