// Lines on a descriptor, with the journal's priority prefix exactly when the descriptor is the
// stream that JOURNAL_STREAM names: files and pipes, named and not.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "base/log.h"
#include "base/testing/temp_dir.h"

namespace base {
namespace {

std::string stream_id(int fd) {
  struct stat status {};
  EXPECT_EQ(::fstat(fd, &status), 0);
  return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

// What one line written to `fd` leaves at `read_end`: a file (read_end == fd) is read back and
// emptied, a pipe drained.
std::string line_written(int fd, int read_end, Priority priority) {
  write_line(fd, priority, "text");
  if (read_end == fd) {
    EXPECT_EQ(::lseek(fd, 0, SEEK_SET), 0);
  }
  char chunk[64];
  ssize_t n = ::read(read_end, chunk, sizeof chunk);
  if (read_end == fd) {
    EXPECT_EQ(::ftruncate(fd, 0), 0);
    EXPECT_EQ(::lseek(fd, 0, SEEK_SET), 0);
  }
  return std::string(chunk, size_t(n > 0 ? n : 0));
}

// JOURNAL_STREAM for the life of one case, restored after it.
class JournalStream {
 public:
  explicit JournalStream(const std::optional<std::string>& value) {
    if (const char* old = std::getenv("JOURNAL_STREAM")) old_ = old;
    if (value) {
      ::setenv("JOURNAL_STREAM", value->c_str(), 1);
    } else {
      ::unsetenv("JOURNAL_STREAM");
    }
  }
  ~JournalStream() {
    if (old_) {
      ::setenv("JOURNAL_STREAM", old_->c_str(), 1);
    } else {
      ::unsetenv("JOURNAL_STREAM");
    }
  }

 private:
  std::optional<std::string> old_;
};

TEST(Log, PriorityPrefixOnlyOnTheNamedJournalStream) {
  testing::TempDir dir;
  int file = ::open(dir.file("lines").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  int other = ::open(dir.file("other").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  int pipe_ends[2];
  ASSERT_GE(file, 0);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::pipe(pipe_ends), 0);
  struct Case {
    const char* what;
    int fd;
    std::optional<std::string> journal_stream;
    Priority priority;
    std::string expected;
  };
  const Case cases[] = {
      {"no journal", file, std::nullopt, Priority::Warning, "text\n"},
      {"an empty name", file, "", Priority::Warning, "text\n"},
      {"the file named", file, stream_id(file), Priority::Warning, "<4>text\n"},
      {"the file named, an error", file, stream_id(file), Priority::Error, "<3>text\n"},
      {"the file named, a status", file, stream_id(file), Priority::Info, "<6>text\n"},
      {"another file named", file, stream_id(other), Priority::Warning, "text\n"},
      {"the pipe named", pipe_ends[1], stream_id(pipe_ends[1]), Priority::Info, "<6>text\n"},
      {"a file named, a pipe written", pipe_ends[1], stream_id(file), Priority::Info, "text\n"},
      {"a name that is no stream", file, "journal", Priority::Info, "text\n"},
  };
  for (const auto& c : cases) {
    JournalStream journal(c.journal_stream);
    int read_end = c.fd == pipe_ends[1] ? pipe_ends[0] : c.fd;
    EXPECT_EQ(line_written(c.fd, read_end, c.priority), c.expected) << c.what;
  }
  ::close(file);
  ::close(other);
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
}

}  // namespace
}  // namespace base
