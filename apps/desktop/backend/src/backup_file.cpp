/*
 * Moves backup bytes between memory and a file path or content URI. Reads are bounded in size, and
 * writes go only to a name that does not exist yet or to an empty regular file, so existing
 * content is never overwritten. A missing destination is filled through a staging file that is
 * linked into place when complete; an empty one is written in place after its identity is checked.
 * The staging file belongs to a StagedFile, whose destructor removes its name on every way out.
 */
#include "app_lib/backup_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "messenger_app/face/profiles.h"
#include "messenger_app/face/texts.h"
#include "picked_content/picked_content.h"

namespace app_lib::backup_file {
namespace {

namespace fs = std::filesystem;
namespace picked = picked_content;

// Shared by all threads: the process id in a staging name separates processes, and this number
// separates calls within one.
std::atomic<uint64_t> g_next_stage{0};

base::IoError not_empty_regular() {
  return base::IoError::of(std::errc::file_exists, std::string(kNotEmptyRegular));
}

// With lstat a symbolic link reports its own type and so fails this test, even if it leads to an
// empty file.
bool empty_regular(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_size == 0; }

base::IoResult<void> flush(int fd) {
  if (::fsync(fd) != 0) return base::fail(base::IoError::last());
  return base::ok();
}

base::IoResult<void> write_content(std::string_view path, base::ByteView bytes) {
  auto opened = TRY(picked::open_content(path, true));
  struct stat st {};
  // The check is made on the opened descriptor, so it concerns the very file that will be written.
  if (::fstat(opened.file.get(), &st) != 0) return base::fail(base::IoError::last());
  if (!empty_regular(st)) return base::fail(not_empty_regular());
  TRY(base::write_all(opened.file.get(), bytes));
  // EINVAL and ENOTSUP say that the descriptor cannot be synced, not that the write failed, so
  // they are let through. Any other error fails the backup.
  if (::fsync(opened.file.get()) != 0 && errno != EINVAL && errno != ENOTSUP)
    return base::fail(base::IoError::last());
  return base::ok();
}

base::IoResult<void> write_staged(const fs::path& path, base::ByteView bytes) {
  fs::path dir = path.parent_path();
  // A bare name such as "a.tavbak" has an empty parent. The staging file must be in the
  // destination's directory, because a hard link cannot cross file systems.
  if (dir.empty()) dir = ".";
  StagedFile staged = TRY(stage_file(dir));
  TRY(base::write_all(staged.fd(), bytes));
  TRY(flush(staged.fd()));
  // link fails if the name has appeared since the caller looked, where rename would replace it. On
  // success the file has two names until the destructor of `staged` removes the temporary one.
  if (::link(staged.path().c_str(), path.c_str()) != 0) return base::fail(base::IoError::last());
  return base::ok();
}

}  // namespace

// An empty path owns no name. After a caller has renamed the file away, the removal finds nothing
// and that is fine.
StagedFile::~StagedFile() {
  std::error_code ignored;
  if (!path_.empty()) fs::remove(path_, ignored);
}

base::IoResult<StagedFile> stage_file(const fs::path& dir) {
  for (int attempt = 0; attempt < kStagingAttempts; ++attempt) {
    fs::path name = dir / (".tavbak-" + std::to_string(::getpid()) + "-" +
                           std::to_string(g_next_stage.fetch_add(1)) + ".tmp");
    // O_EXCL guarantees a new file. If ".tavbak-41-0.tmp" was left by an earlier process 41, the
    // open gives EEXIST and the next turn tries ".tavbak-41-1.tmp"; other errors end the search at
    // once.
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return base::fail(base::IoError::last());
    }
    // Ownership passes before the fchmod, so a failure there still closes the descriptor and
    // removes the file.
    StagedFile staged(name, base::UniqueFd(fd));
    if (::fchmod(fd, 0600) != 0) return base::fail(base::IoError::last());
    return staged;
  }
  return base::fail(base::IoError::of(std::errc::file_exists, std::string(kStagingExhausted)));
}

base::IoResult<base::Bytes> read_backup_source(std::string_view path) {
  if (picked::is_content_uri(path)) {
    auto opened = TRY(picked::open_content(path, false));
    auto read = picked::read_bounded(std::move(opened.file), kMaxContentSourceBytes);
    if (read) return std::move(read).value();
    if (std::holds_alternative<picked::ReadTooLarge>(read.error()))
      return base::fail(
          base::IoError::of(std::errc::invalid_argument, std::string(kSourceTooLarge)));
    return base::fail(std::get<base::IoError>(read.error()));
  }
  int fd = ::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::fail(base::IoError::last());
  base::UniqueFd file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return base::fail(base::IoError::last());
  // Nothing larger than a restore accepts is read into memory.
  if (S_ISREG(st.st_mode) && uint64_t(st.st_size) > messenger_app::face::kMaxBackupFileBytes)
    return base::fail(base::IoError::of(std::errc::invalid_argument, std::string(kSourceTooLarge)));
  // The size test above does not cover pipes or a file that grows meanwhile. Reading one byte past
  // the limit tells a file of exactly the limit, which is accepted, from a larger one.
  auto bytes = TRY(base::read_up_to(fd, messenger_app::face::kMaxBackupFileBytes + 1));
  if (bytes.size() > messenger_app::face::kMaxBackupFileBytes)
    return base::fail(base::IoError::of(std::errc::invalid_argument, std::string(kSourceTooLarge)));
  return bytes;
}

base::IoResult<void> write_backup_destination(std::string_view path_text, base::ByteView bytes) {
  if (picked::is_content_uri(path_text)) return write_content(path_text, bytes);
  fs::path path{std::string(path_text)};
  struct stat first {};
  if (::lstat(path.c_str(), &first) != 0) {
    if (errno == ENOENT) return write_staged(path, bytes);
    return base::fail(base::IoError::last());
  }
  if (!empty_regular(first)) return base::fail(not_empty_regular());

  // Opened without O_TRUNC, because the file is not yet known to be the one examined above;
  // O_NOFOLLOW refuses a link put there since.
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return base::fail(base::IoError::last());
  base::UniqueFd file(fd);
  struct stat opened {}, again {};
  if (::fstat(fd, &opened) != 0 || ::lstat(path.c_str(), &again) != 0)
    return base::fail(not_empty_regular());
  // The name could have been given to another file between the calls, so all three looks must show
  // the same device and inode, still empty. A link count of one rules out a second name through
  // which the backup would also appear.
  bool same = empty_regular(opened) && empty_regular(again) && opened.st_dev == first.st_dev &&
              opened.st_ino == first.st_ino && again.st_dev == first.st_dev &&
              again.st_ino == first.st_ino && opened.st_nlink == 1;
  if (!same) return base::fail(not_empty_regular());
  // The mode is narrowed before the first byte is written, since the existing file may have been
  // readable by others.
  if (::fchmod(fd, 0600) != 0) return base::fail(base::IoError::last());
  TRY(base::write_all(fd, bytes));
  TRY(flush(fd));
  return base::ok();
}

}  // namespace app_lib::backup_file
