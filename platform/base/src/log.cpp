#include "base/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace base {

namespace {

// JOURNAL_STREAM holds "<device>:<inode>" of the socket systemd connected the unit's streams
// to. A program that inherited the variable but writes into a pipe or a file, as the desktop
// program's relay child does, is not writing to the journal and keeps its lines unprefixed.
bool names_journal_stream(int fd) {
  const char* named = std::getenv("JOURNAL_STREAM");
  if (named == nullptr || *named == '\0') return false;
  struct stat status {};
  if (::fstat(fd, &status) != 0) return false;
  return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) == named;
}

// Standard output and error are looked at once; any other descriptor at every line.
bool is_journal_stream(int fd) {
  if (fd == STDOUT_FILENO) {
    static const bool journal = names_journal_stream(STDOUT_FILENO);
    return journal;
  }
  if (fd == STDERR_FILENO) {
    static const bool journal = names_journal_stream(STDERR_FILENO);
    return journal;
  }
  return names_journal_stream(fd);
}

}  // namespace

void write_line(int fd, Priority priority, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 4);
  if (is_journal_stream(fd)) line = {'<', static_cast<char>(priority), '>'};
  line += text;
  line += '\n';
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n <= 0) return;
    done += size_t(n);
  }
}

void diag(std::string_view tag, std::string_view message) {
  std::string text;
  text.reserve(tag.size() + message.size() + 3);
  text += '[';
  text += tag;
  text += "] ";
  text += message;
  write_line(STDERR_FILENO, Priority::Warning, text);
}

}  // namespace base
