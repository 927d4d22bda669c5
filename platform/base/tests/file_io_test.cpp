#include "base/file_io.h"

#include <gtest/gtest.h>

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
