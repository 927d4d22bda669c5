/*
 * Exercises the picked_content functions against real files, directories and a pipe in a temporary
 * directory, and against an opener installed by the test itself. The fixture creates the files and
 * removes the opener after each of its tests, because the opener is shared by the whole process.
 * Several tests count the process's open descriptors before and after their calls, so a descriptor
 * left open on a success or failure path makes them fail.
 */
#include "picked_content/picked_content.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/testing/temp_dir.h"

namespace {

using namespace picked_content;
using base::testing::TempDir;
namespace fs = std::filesystem;

// Has to match the message in open_content exactly, since the tests compare the displayed error
// with it.
constexpr std::string_view kNoProvider = "ссылки content:// на этой платформе не открываются";

// Linux only. The count includes the descriptor the iteration itself holds, which is the same in
// the before and after counts and so cancels out.
size_t open_descriptors() {
  return size_t(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

class PickedContent : public ::testing::Test {
 protected:
  fs::path file(std::string_view name, size_t size) {
    fs::path path = temp_.path() / name;
    // The stream is a temporary, so the data is flushed and the file closed before the path is
    // returned. An existing file of that name is truncated, which lets a test reuse one name for
    // several sizes.
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    return path;
  }
  // A test's opener may capture its local variables by reference, so it must not stay installed
  // once the test is over.
  void TearDown() override { set_content_opener({}); }

  TempDir temp_;
};

TEST(PickedContentNames, RecognisesContentReferencesAndCleansProviderNames) {
  // The scheme counts in any letter case and with nothing after it, but needs both slashes and
  // must stand at the very start.
  const std::pair<std::string_view, bool> references[] = {
      {"content://media/1", true}, {"CONTENT://x", true}, {"Content://", true},
      {"content:/x", false},       {"content:", false},   {"/home/u/content://", false},
  };
  for (const auto& [reference, content] : references)
    EXPECT_EQ(is_content_uri(reference), content) << reference;

  // The literals are split after \x01 and \x7f because a hex escape takes in all hex digits that
  // follow: "\x01d" would be the single character 0x1D.
  const std::pair<std::string, std::string> names[] = {
      {"../../etc/passwd", "passwd"},
      {"C:\\Users\\me\\report.pdf", "report.pdf"},
      {"..", "file"},
      {".", "file"},
      {"", "file"},
      {"dir/", "file"},
      {std::string(200, 'a'), std::string(128, 'a')},
      {"\u202Etxt.exe", "txt.exe"},
      {"a\u2066b\u200Fc\x01"
       "d\x7f"
       "e\u0085f",
       "abcdef"},
      {"  \u00A0spaced name.txt\u3000 ", "spaced name.txt"},
      {std::string(130, 'b') + "  ", std::string(128, 'b')},
      {"\xff.txt", "\uFFFD.txt"},
  };
  for (const auto& [raw, clean] : names) EXPECT_EQ(clean_display_name(raw), clean) << raw;
}

TEST_F(PickedContent, ContentReferencesFailWithoutAProvider) {
  auto source = open_source("content://media/external/1");
  ASSERT_FALSE(source.has_value());
  EXPECT_EQ(display(source.error()), kNoProvider);
  EXPECT_EQ(source.error().code, std::make_error_code(std::errc::operation_not_supported));
  auto size = size_before_read("Content://media/1");
  ASSERT_FALSE(size.has_value());
  EXPECT_EQ(display(size.error()), kNoProvider);
  // The last two calls have no error to return: one answers with no name, the other with the
  // fallback name and size 0.
  EXPECT_EQ(provider_name("content://media/1"), std::nullopt);
  EXPECT_EQ(describe("content://media/1"), (Description{"file", 0}));
}

TEST_F(PickedContent, OpensPathsWithTrustworthySizesAndUncleanedNames) {
  fs::path report = file(" report\u202E.pdf", 12);
  const size_t before = open_descriptors();
  Source source = MUST(open_source(report.string()));
  EXPECT_EQ(source.size, 12u);
  EXPECT_EQ(source.name, " report\u202E.pdf");  // a path's own name is not cleaned
  // read_bounded takes the descriptor over and closes it, so nothing of `source` is left for the
  // final count. The limit equals the size, which still passes.
  EXPECT_EQ(MUST(read_bounded(std::move(source.file), 12)).size(), 12u);
  EXPECT_EQ(describe(report.string()), (Description{" report\u202E.pdf", 12}));
  EXPECT_EQ(provider_name(report.string()), " report\u202E.pdf");

  // A directory can be opened for reading but has no regular size, whereas size_before_read passes
  // on the st_size that stat gives for it.
  Source dir = MUST(open_source(temp_.path().string()));
  EXPECT_EQ(dir.size, std::nullopt);
  struct stat info {};
  ASSERT_EQ(::stat(temp_.path().c_str(), &info), 0);
  EXPECT_EQ(MUST(size_before_read(temp_.path().string())), uint64_t(info.st_size));
  // `dir` lives until the end of the test, so its descriptor has to be closed by hand before the
  // count is compared.
  dir.file.reset();

  // The bytes FF and FE never occur in UTF-8, so the name falls back although the file itself
  // opens and has its size reported.
  fs::path odd = file("\xff\xfe.bin", 3);
  EXPECT_EQ(MUST(open_source(odd.string())).name, "file");
  EXPECT_EQ(describe(odd.string()), (Description{"file", 3}));
  EXPECT_FALSE(open_source((temp_.path() / "missing").string()).has_value());
  EXPECT_FALSE(size_before_read((temp_.path() / "missing").string()).has_value());
  EXPECT_EQ(describe((temp_.path() / "missing").string()), (Description{"missing", 0}));
  // A NUL byte does not shorten the reference to the file before it.
  const std::string nul = report.string() + std::string("\0/x", 3);
  EXPECT_FALSE(open_source(nul).has_value());
  EXPECT_FALSE(size_before_read(nul).has_value());
  EXPECT_EQ(describe(nul).size, 0u);
  EXPECT_EQ(open_descriptors(), before);
}

// Only a regular file passes before a send reads it; a pipe nobody writes to is refused at once
// rather than waited on.
TEST_F(PickedContent, OnlyARegularFileOpensForASend) {
  const fs::path pipe = temp_.path() / "pipe";
  // No writer ever opens this pipe, so a plain blocking open for reading would hang the test.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const fs::path report = file("report.pdf", 3);
  const size_t before = open_descriptors();
  const std::pair<std::string, bool> references[] = {
      {report.string(), true},
      {(temp_.path() / "missing").string(), false},
      {temp_.path().string(), false},
      {pipe.string(), false},
      {report.string() + std::string("\0/x", 3), false},
      {"content://media/1", false},  // no provider on this platform
  };
  for (const auto& [reference, opens] : references)
    EXPECT_EQ(opens_as_regular_file(reference), opens) << reference;
  EXPECT_EQ(open_descriptors(), before);
}

TEST_F(PickedContent, ReadsNeverMoreThanOneByteOverTheLimit) {
  struct Case {
    size_t size;
    uint64_t limit;
    std::optional<uint64_t> too_large;
  };
  // With limit 10, files of 11 and of 5000000 bytes both report 11, since reading stops one byte
  // past the limit. Limit 0 still reads one byte to tell an empty file from a longer one, and
  // UINT64_MAX covers the limit that cannot be raised by one.
  const Case cases[] = {{10, 10, std::nullopt}, {11, 10, 11}, {5000000, 10, 11},
                        {0, 0, std::nullopt},   {1, 0, 1},    {70000, UINT64_MAX, std::nullopt}};
  const size_t before = open_descriptors();
  for (const Case& c : cases) {
    fs::path path = file("data.bin", c.size);
    auto read = read_bounded(MUST(open_source(path.string())).file, c.limit);
    if (c.too_large) {
      ASSERT_FALSE(read.has_value()) << c.size;
      ASSERT_TRUE(std::holds_alternative<ReadTooLarge>(read.error()));
      EXPECT_EQ(std::get<ReadTooLarge>(read.error()).bytes_read, *c.too_large);
    } else {
      ASSERT_TRUE(read.has_value()) << c.size;
      EXPECT_EQ(read->size(), c.size);
    }
  }
  // Opening a directory works but reading from it fails, which must come back as an IoError and
  // not as ReadTooLarge.
  auto unreadable = read_bounded(base::UniqueFd(::open(temp_.path().c_str(), O_RDONLY)), 10);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_TRUE(std::holds_alternative<base::IoError>(unreadable.error()));
  EXPECT_EQ(open_descriptors(), before);
}

// A stand-in provider that serves one file with the size and name it is told to report.
TEST_F(PickedContent, AProviderSuppliesSizeAndACleanedName) {
  fs::path served = file("served.bin", 7);
  // Captured by reference, so the assignments further down change what the installed opener
  // reports.
  std::optional<uint64_t> reported_size;
  std::optional<std::string> reported_name;
  set_content_opener([&](std::string_view, bool writable) -> base::IoResult<OpenedContent> {
    int fd = ::open(served.c_str(), writable ? O_RDWR : O_RDONLY);
    if (fd < 0) return base::fail(base::IoError::last());
    return OpenedContent{reported_size, reported_name, base::UniqueFd(fd)};
  });
  const size_t before = open_descriptors();
  // With nothing reported, the size comes from the descriptor (7 bytes) and describe falls back to
  // "file", while provider_name keeps the absence visible.
  EXPECT_EQ(describe("content://p/1"), (Description{"file", 7}));
  EXPECT_EQ(provider_name("content://p/1"), std::nullopt);
  // A reported size is passed on even though it differs from the real one: 99 is answered for a
  // file of 7 bytes.
  reported_size = 99;
  reported_name = "../../etc/passwd";
  EXPECT_EQ(describe("content://p/1"), (Description{"passwd", 99}));
  EXPECT_EQ(provider_name("content://p/1"), "passwd");
  EXPECT_EQ(MUST(size_before_read("content://p/1")), 99u);
  Source source = MUST(open_source("content://p/1"));
  // Reading goes by the descriptor and the limit, not by the reported 99, so it yields 7 bytes.
  EXPECT_EQ(MUST(read_bounded(std::move(source.file), 100)).size(), 7u);
  EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
