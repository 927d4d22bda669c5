#include "base/log.h"

#include <unistd.h>

#include <string>

namespace base {

void diag(std::string_view tag, std::string_view message) {
  std::string line;
  line.reserve(tag.size() + message.size() + 4);
  line += '[';
  line += tag;
  line += "] ";
  line += message;
  line += '\n';
  // One write per line keeps concurrent lines whole.
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) return;
    done += size_t(n);
  }
}

}  // namespace base
