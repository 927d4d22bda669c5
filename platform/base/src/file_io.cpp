/*
 * Owns file descriptors and does complete reads and writes on them, turning errno into an IoError.
 * read_file and sync_directory hold their descriptor in a UniqueFd, so each way out closes it.
 * Interrupted reads and writes are tried again, and short ones go on from where they stopped.
 */
#include "base/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/secret.h"

namespace base {

// Must run right after the failed call, before another one can change errno.
IoError IoError::last() { return {std::error_code(errno, std::generic_category()), {}}; }

std::string display(const IoError& error) {
  return error.message.empty() ? error.code.message() : error.message;
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

IoResult<void> UniqueFd::close() {
  // The descriptor is given up before the close, so after a failure reset cannot close the same
  // number again when another thread may already have it. With no descriptor held, this fails with
  // EBADF.
  if (::close(std::exchange(fd_, -1)) != 0) return fail(IoError::last());
  return ok();
}

IoResult<void> write_all(int fd, ByteView data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(IoError::last());
    if (n == 0) return fail(IoError::of(std::errc::io_error, "failed to write whole buffer"));
    data = data.subspan(size_t(n));
  }
  return ok();
}

IoResult<Bytes> read_up_to(int fd, uint64_t limit) {
  constexpr size_t kPiece = 65536;
  Bytes out;
  while (out.size() < limit) {
    size_t want = size_t(std::min<uint64_t>(kPiece, limit - out.size()));
    size_t at = out.size();
    out.resize(at + want);
    ssize_t n = ::read(fd, out.data() + at, want);
    if (n < 0 && errno == EINTR) {
      out.resize(at);
      continue;
    }
    if (n < 0) {
      // Clears what was read so far before the buffer is freed.
      wipe(out.data(), out.size());
      return fail(IoError::last());
    }
    out.resize(at + size_t(n));
    if (n == 0) break;
  }
  return out;
}

IoResult<Bytes> read_file(const std::string& path, uint64_t limit) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail(IoError::last());
  // The extra byte tells a file of exactly the limit from one that is larger.
  auto bytes = TRY(read_up_to(fd.get(), limit + 1));
  if (bytes.size() > limit) return fail(IoError::of(std::errc::file_too_large, "file too large"));
  return bytes;
}

IoResult<void> sync_directory(const std::filesystem::path& dir) {
  // An empty path, which parent_path gives for a bare file name, means the current directory.
  UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid() || ::fsync(fd.get()) != 0) return fail(IoError::last());
  return ok();
}

}  // namespace base
