/*
 * Overwrites a file's bytes in place with random data and then removes its name. wipe_plaintext
 * does this to whatever the path leads to, while wipe_unless_linked first looks at the path itself
 * and passes on only a regular file with a single name. A symbolic link, or a file that has
 * further names, just loses this name, so data reachable elsewhere stays as it was.
 */
#include "messenger_app/media/plaintext_wipe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "core_crypto/random.h"

namespace messenger_app::media {

namespace {

constexpr size_t kWipePiece = 65536;

base::IoResult<void> unlink_path(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return base::fail(base::IoError::last());
  return base::ok();
}

}  // namespace

base::IoResult<void> wipe_plaintext(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && info.st_size > 0) {
    // Without O_TRUNC the noise lands over the existing bytes; if the open fails, the name is
    // still removed below.
    base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (fd.valid()) {
      std::vector<uint8_t> noise(std::min<size_t>(kWipePiece, size_t(info.st_size)));
      for (off_t done = 0; done < info.st_size;) {
        size_t piece = std::min<size_t>(noise.size(), size_t(info.st_size - done));
        core_crypto::random::generate_random_bytes(std::span<uint8_t>(noise.data(), piece));
        TRY(base::write_all(fd.get(), base::ByteView(noise.data(), piece)));
        done += off_t(piece);
      }
      (void)::fsync(fd.get());
    }
  }
  return unlink_path(path);
}

void wipe_unless_linked(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return;
  if (S_ISREG(info.st_mode) && info.st_nlink < 2) {
    (void)wipe_plaintext(path);
  } else if (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) {
    (void)unlink_path(path);
  }
}

}  // namespace messenger_app::media
