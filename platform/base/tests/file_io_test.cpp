#include "base/file_io.h"
#include "base/file_creation_mask.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <fstream>

#include "base/testing/temp_dir.h"

namespace {

TEST(SyncDirectory, SyncsAnExistingDirectoryAndTheCurrentOneForAnEmptyPath) {
  base::testing::TempDir dir;
  EXPECT_TRUE(base::sync_directory(dir.path()).has_value());
  EXPECT_TRUE(base::sync_directory({}).has_value());
}

TEST(SyncDirectory, GivesTheErrnoOfWhatIsNoDirectory) {
  base::testing::TempDir dir;
  std::ofstream(dir.file("plain")) << "x";
  struct Case {
    std::filesystem::path path;
    int error;
  } cases[] = {{dir.path() / "missing", ENOENT}, {dir.path() / "plain", ENOTDIR}};
  for (const Case& c : cases) {
    auto synced = base::sync_directory(c.path);
    ASSERT_FALSE(synced.has_value()) << c.path;
    EXPECT_EQ(synced.error().code, std::error_code(c.error, std::generic_category())) << c.path;
  }
}

}  // namespace

// The program's own files are private while an export keeps the mask the person started it
// with; the mask is kept once, so a second call does not take 077 for the person's.
TEST(FileCreationMask, NewFilesArePrivateAndExportsKeepThePersonsMask) {
  const mode_t person = ::umask(027);
  base::make_new_files_private();
  base::make_new_files_private();
  const mode_t now = ::umask(077);
  EXPECT_EQ(now, mode_t(077));
  EXPECT_EQ(base::exported_file_mode(0666), mode_t(0640));
  EXPECT_EQ(base::exported_file_mode(0600), mode_t(0600));
  ::umask(person);
}
