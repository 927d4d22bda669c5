/*
 * Replaces and reads small secret files through POSIX calls. A write goes to a fresh temporary
 * file beside the target, is synced, then renamed over it, so a reader sees the old content or the
 * new, never a part. Errors come back as errno codes, which callers can compare with std::errc
 * values.
 */
#include "messenger_app/vaultflow/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/encoding.h"
#include "base/file_io.h"
#include "core_crypto/random.h"

namespace messenger_app::vaultflow {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

base::Result<void, std::error_code> write_private_file(const std::filesystem::path& path,
                                                       base::ByteView content) {
  uint8_t suffix[8];
  core_crypto::random::generate_random_bytes(suffix);
  std::filesystem::path temp = path;
  temp += ".tmp-" + base::to_hex(suffix);

  // O_EXCL refuses a name that already exists, and mode 0600 applies from creation, so the content
  // is never readable by others, even briefly.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return base::fail(last_error());
  bool written = base::write_all(fd, content).has_value() && ::fsync(fd) == 0;
  // Taken before close, which may overwrite errno.
  std::error_code error = written ? std::error_code() : last_error();
  if (::close(fd) != 0 && written) {
    written = false;
    error = last_error();
  }
  // The rename comes after the sync; the other way round, a crash could leave the final name on
  // incomplete content.
  if (written && ::rename(temp.c_str(), path.c_str()) != 0) {
    written = false;
    error = last_error();
  }
  if (!written) {
    ::unlink(temp.c_str());
    return base::fail(error);
  }
  // Makes the rename durable; a directory that cannot be opened or synced is left as it is.
  (void)base::sync_directory(path.parent_path());
  return base::ok();
}

base::Result<base::SecretBytes, std::error_code> read_private_file(
    const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::fail(last_error());
  base::SecretBytes content;
  uint8_t buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::error_code error = last_error();
      base::wipe(buffer, sizeof buffer);
      ::close(fd);
      return base::fail(error);
    }
    if (n == 0) break;
    // Grows by exactly what was read: 5000 bytes arriving as 4096 and 904 give buffers of 4096,
    // then 5000, and the next read returns 0 and ends the loop.
    base::SecretBytes grown(content.size() + size_t(n));
    std::copy(content.view().begin(), content.view().end(), grown.data());
    std::copy(buffer, buffer + n, grown.data() + content.size());
    content = std::move(grown);
  }
  base::wipe(buffer, sizeof buffer);
  ::close(fd);
  return content;
}

void restrict_to_owner(const std::filesystem::path& path) { ::chmod(path.c_str(), 0600); }

}  // namespace messenger_app::vaultflow
