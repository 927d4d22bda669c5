// The state root and profile directories are private to the user whatever the mask.
#include "app_lib/shell/private_dirs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "messenger_app/testing/profile_test_support.h"

namespace app_lib {
namespace {

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(PrivateDirs, MissingDirectoriesAreMade0700AndExistingOnesKeepTheirMode) {
  messenger_app::testing::TempDir root;
  mode_t old_mask = ::umask(0);  // the most permissive mask: nothing is narrowed for us
  std::filesystem::create_directory(root.path() / "shared");
  ::chmod((root.path() / "shared").c_str(), 0755);
  auto deep = root.path() / "shared" / "a" / "b" / "c";
  EXPECT_TRUE(create_private_dirs(deep));
  EXPECT_TRUE(create_private_dirs(deep));  // again: nothing to do
  ::umask(old_mask);
  EXPECT_EQ(mode_of(root.path() / "shared"), 0755u);
  for (auto p : {root.path() / "shared" / "a", root.path() / "shared" / "a" / "b", deep})
    EXPECT_EQ(mode_of(p), 0700u) << p;

  std::ofstream(root.path() / "file") << "x";
  EXPECT_FALSE(create_private_dirs(root.path() / "file"));
  EXPECT_FALSE(create_private_dirs(root.path() / "file" / "below"));
}

}  // namespace
}  // namespace app_lib
