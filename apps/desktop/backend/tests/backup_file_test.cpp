/*
 * Checks writing a backup to a destination path and reading one back, using real files under the
 * fixture's state root. The write cases prepare the destination, then compare content, mode and
 * directory listing before and after, so a refusal that leaves something behind shows up. The read
 * cases cover a whole read and the refusals for a missing path, a content URI and an oversized
 * file.
 */
#include "app_lib/backup_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "backend_test_support.h"
#include "messenger_app/face/profiles.h"

namespace app_lib::backup_file {
namespace {

namespace fs = std::filesystem;

class BackupFiles : public testing::StateRootFixture {
 protected:
  // Sorted because directory iteration has no defined order and the tests compare whole listings.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& item : fs::directory_iterator(root())) out.push_back(item.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
};

// The rows share one root and nothing is removed between them, so each row needs file names of its
// own.
TEST_F(BackupFiles, DestinationTable) {
  const std::string bytes = "sealed container";
  struct Row {
    const char* name;
    std::function<std::string(const fs::path& root)> prepare;  // answers the path to write
    bool written;
  } rows[] = {
      {"absent", [](const fs::path& r) { return (r / "a.tavbak").string(); }, true},
      {"empty regular",
       [](const fs::path& r) {
         testing::write_text(r / "e.tavbak", "");
         // Starts as 0644 so that the 0600 check below proves the write does not keep the old
         // mode.
         fs::permissions(r / "e.tavbak", fs::perms(0644));
         return (r / "e.tavbak").string();
       },
       true},
      {"non-empty",
       [](const fs::path& r) {
         testing::write_text(r / "n.tavbak", "keep me");
         return (r / "n.tavbak").string();
       },
       false},
      {"directory",
       [](const fs::path& r) {
         fs::create_directories(r / "d.tavbak");
         return (r / "d.tavbak").string();
       },
       false},
      {"symlink to empty",
       [](const fs::path& r) {
         testing::write_text(r / "target", "");
         fs::create_symlink(r / "target", r / "s.tavbak");
         return (r / "s.tavbak").string();
       },
       false},
      {"second hard link",
       [](const fs::path& r) {
         testing::write_text(r / "h.tavbak", "");
         fs::create_hard_link(r / "h.tavbak", r / "h2");
         return (r / "h.tavbak").string();
       },
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string path = row.prepare(root());
    auto before = names();
    // is_regular_file follows symlinks, so the symlink row reads its empty target here, while the
    // absent and directory rows skip the read.
    std::string old = fs::is_regular_file(path) ? testing::file_text(path) : "";
    auto answer = write_backup_destination(path, base::as_bytes(bytes));
    EXPECT_EQ(answer.has_value(), row.written);
    if (row.written) {
      EXPECT_EQ(testing::file_text(path), bytes);
      struct stat st {};
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    } else {
      EXPECT_EQ(display(answer.error()), kNotEmptyRegular);
      if (fs::is_regular_file(path)) {
        EXPECT_EQ(testing::file_text(path), old);
      }
      EXPECT_EQ(names(), before);
    }
    // No prepared name has a dash after .tavbak, so a match would be a leftover beside the
    // destination, after a success as well as a refusal.
    for (const auto& name : names()) EXPECT_EQ(name.find(".tavbak-"), std::string::npos) << name;
  }
  // The symlink row must not have written through its link.
  EXPECT_EQ(testing::file_text(root() / "target"), "");
}

TEST_F(BackupFiles, BareAndEmptyNamesStageInTheWorkingDirectory) {
  auto cwd = fs::current_path();
  fs::current_path(root());
  auto bare = write_backup_destination("bare.tavbak", base::as_bytes("x"));
  auto empty = write_backup_destination("", base::as_bytes("x"));
  auto content = write_backup_destination("CONTENT://media/1", base::as_bytes("x"));
  // The working directory belongs to the whole process, so it is restored before the first check.
  fs::current_path(cwd);
  EXPECT_TRUE(bare.has_value());
  EXPECT_EQ(testing::file_text(root() / "bare.tavbak"), "x");
  EXPECT_FALSE(empty.has_value());
  EXPECT_FALSE(content.has_value());
  EXPECT_EQ(names(), std::vector<std::string>{"bare.tavbak"});
}

TEST_F(BackupFiles, SourcesAreReadWholeOrRefused) {
  testing::write_text(root() / "b.tavbak", "container");
  auto read = MUST(read_backup_source((root() / "b.tavbak").string()));
  EXPECT_EQ(std::string(base::as_text(read)), "container");
  EXPECT_FALSE(read_backup_source((root() / "missing").string()).has_value());
  EXPECT_FALSE(read_backup_source("content://downloads/7").has_value());
  // A file over the restore cap is refused by its size, not read.
  {
    std::ofstream big(root() / "big.tavbak");
  }
  // Extends the empty file to one byte past the cap without writing that much data; the scope
  // above closes the stream first.
  fs::resize_file(root() / "big.tavbak", messenger_app::face::kMaxBackupFileBytes + 1);
  auto refused = read_backup_source((root() / "big.tavbak").string());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(display(refused.error()), kSourceTooLarge);
}

}  // namespace
}  // namespace app_lib::backup_file
