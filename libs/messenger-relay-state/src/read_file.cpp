/*
 * Reads a whole file into a string, block by block until read returns 0, and gives the system's
 * error text when opening or reading fails.
 */
#include "messenger_relay_server/read_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace messenger_relay_server::detail {

base::Result<std::string, std::string> read_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::fail(std::string(std::strerror(errno)));
  std::string text;
  char buffer[8192];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // Taken before close, which may overwrite errno.
      std::string error = std::strerror(errno);
      ::close(fd);
      return base::fail(std::move(error));
    }
    text.append(buffer, size_t(n));
  }
  ::close(fd);
  return text;
}

}  // namespace messenger_relay_server::detail
