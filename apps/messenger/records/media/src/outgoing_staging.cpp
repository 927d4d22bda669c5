/*
 * Copies outgoing plaintext into a private directory and wipes it again. The staging functions ask
 * for the directory under the mutex, create a new file there exclusively and then write it without
 * the lock. The directory is checked on every request, and its canonical path is added to a set
 * that only grows; that set decides which files wipe_outgoing_temp_if_ours may touch and what the
 * final sweep covers. stage_under changes where later files go without forgetting earlier
 * directories.
 */
#include "messenger_app/media/outgoing_staging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "base/encoding.h"
#include "base/utf8.h"
#include "core_crypto/random.h"
#include "messenger_app/media/plaintext_wipe.h"

namespace messenger_app::media {

namespace {

namespace fs = std::filesystem;

constexpr int kMaxCopies = 1000;

// Not recursive: functions ending in "_locked" expect it to be held already, so they must not call
// outgoing_voice_dir, which takes it.
std::mutex staging_mutex;
// The staging directory in use, canonical; guarded by staging_mutex.
std::optional<fs::path> OUTGOING_VOICE_DIR;
// The private directory whose staging directory is in use, once one was given; guarded by
// staging_mutex.
std::optional<fs::path> STAGING_PARENT;
// Every staging directory handed out in this process, canonical; guarded by staging_mutex.
std::set<fs::path> STAGING_DIRS_USED;

std::string random_hex() {
  std::array<uint8_t, 16> bytes{};
  core_crypto::random::generate_random_bytes(bytes);
  return base::to_hex(bytes);
}

fs::path temporary_root() {
  const char* tmpdir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  return tmpdir && *tmpdir ? fs::path(tmpdir) : fs::path("/tmp");
}

// The staging directory inside a private directory, made 0700 when missing and narrowed to
// 0700 when it is the user's but opened wider; called under staging_mutex.
base::IoResult<fs::path> staging_dir_under_locked(const fs::path& parent) {
  const fs::path dir = parent / kStagingDirName;
  struct stat info {};
  // lstat does not follow a link, so a link planted under this name fails the directory test below
  // instead of redirecting the plaintext.
  if (::lstat(dir.c_str(), &info) != 0) {
    if (errno != ENOENT) return base::fail(base::IoError::last());
    // EEXIST means that something appeared since the first lstat; the second one fetches its
    // details so that the checks below judge it like any other.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return base::fail(base::IoError::last());
    if (::lstat(dir.c_str(), &info) != 0) return base::fail(base::IoError::last());
  }
  if (!S_ISDIR(info.st_mode))
    return base::fail(base::IoError::of(std::errc::permission_denied,
                                        "voice directory replaced by a non-directory"));
  if (info.st_uid != ::geteuid())
    return base::fail(base::IoError::of(std::errc::permission_denied,
                                        "voice directory belongs to another user"));
  // 077 selects the bits for group and others: 0750 leaves 050 and is narrowed, 0700 leaves 0 and
  // is kept.
  if ((info.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
    return base::fail(base::IoError::last());
  std::error_code ec;
  fs::path canonical = fs::canonical(dir, ec);
  if (ec) return base::fail(base::IoError{ec, {}});
  // Stored in canonical form because wipe_outgoing_temp_if_ours compares canonical parents.
  STAGING_DIRS_USED.insert(canonical);
  OUTGOING_VOICE_DIR = canonical;
  return canonical;
}

// Wipes every file directly in `dir` (a staging directory), leaving the directory.
void wipe_files_in(const fs::path& dir) {
  struct stat info {};
  // A link in place of the directory is not followed, so nothing elsewhere is wiped.
  if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    wipe_unless_linked(it->path());
}

// The remembered directory, checked or made anew; called under staging_mutex.
base::IoResult<fs::path> staging_dir_locked() {
  // With a private directory given, its staging directory is checked afresh on each call and the
  // remembered path is not consulted.
  if (STAGING_PARENT) return staging_dir_under_locked(*STAGING_PARENT);
  if (OUTGOING_VOICE_DIR) {
    struct stat info {};
    if (::lstat(OUTGOING_VOICE_DIR->c_str(), &info) != 0) {
      if (errno != ENOENT) return base::fail(base::IoError::last());
      OUTGOING_VOICE_DIR.reset();
    } else if (!S_ISDIR(info.st_mode)) {
      return base::fail(base::IoError::of(std::errc::permission_denied,
                                          "voice directory replaced by a non-directory"));
    } else if (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
      // A directory with the wrong owner or mode is abandoned, not repaired, and a new one with
      // another random name is made below. Its path stays in STAGING_DIRS_USED, so files staged
      // there can still be wiped.
      OUTGOING_VOICE_DIR.reset();
    } else {
      return *OUTGOING_VOICE_DIR;
    }
  }
  const fs::path root = temporary_root();
  for (;;) {
    fs::path candidate = root / ("tavrin-voice-staging-" + random_hex());
    if (::mkdir(candidate.c_str(), 0700) != 0) {
      // An existing directory is never adopted; another random name is drawn, so the one returned
      // was created here with mode 0700.
      if (errno == EEXIST) continue;
      return base::fail(base::IoError::last());
    }
    std::error_code ec;
    fs::path canonical = fs::canonical(candidate, ec);
    if (ec) return base::fail(base::IoError{ec, {}});
    OUTGOING_VOICE_DIR = canonical;
    STAGING_DIRS_USED.insert(canonical);
    return canonical;
  }
}

// Creates `dir/name` for writing, 0600, only when absent; nothing when it exists.
base::IoResult<std::optional<base::UniqueFd>> create_new(const fs::path& path) {
  // O_EXCL makes the check and the creation one step, so two threads staging the same name at once
  // cannot receive the same file.
  base::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.valid()) return std::optional<base::UniqueFd>(std::move(fd));
  // The empty optional tells the caller to try another name; other errors end the staging.
  if (errno == EEXIST) return std::optional<base::UniqueFd>();
  return base::fail(base::IoError::last());
}

// Writes the staged content; a failed copy leaves no plaintext behind.
base::IoResult<fs::path> fill(base::UniqueFd fd, const fs::path& path,
                              const std::function<base::IoResult<void>(int)>& write) {
  auto written = write(fd.get());
  fd.reset();
  // The original write error is what the caller learns; the outcome of the wipe is dropped.
  if (!written) {
    (void)wipe_plaintext(path);
    return base::fail(std::move(written).error());
  }
  return path;
}

base::IoResult<void> copy_all(int from, int to) {
  std::array<uint8_t, 65536> buffer{};
  for (;;) {
    ssize_t n = ::read(from, buffer.data(), buffer.size());
    // A read interrupted by a signal has transferred nothing and is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::fail(base::IoError::last());
    if (n == 0) return base::ok();
    TRY(base::write_all(to, base::ByteView(buffer.data(), size_t(n))));
  }
}

}  // namespace

base::IoResult<fs::path> outgoing_voice_dir() {
  std::lock_guard lock(staging_mutex);
  // The lock ends with this call. If the directory disappears before the caller creates its file,
  // that creation fails and reports the error.
  return staging_dir_locked();
}

namespace {

// Creates the staged file under `name`, or "name (2).ext" up to "(1000)" when that is taken,
// and fills it.
base::IoResult<fs::path> stage_named(std::string name,
                                     const std::function<base::IoResult<void>(int)>& write) {
  if (name.empty()) name = "file";
  // The number goes before the last extension: "a.tar.gz" becomes "a.tar (2).gz". A leading dot
  // starts no extension, so ".profile" becomes ".profile (2)".
  size_t dot = name.rfind('.');
  const bool has_extension = dot != std::string::npos && dot != 0;
  const std::string stem = has_extension ? name.substr(0, dot) : name;
  const std::string extension = has_extension ? name.substr(dot) : std::string();

  const fs::path dir = TRY(outgoing_voice_dir());
  // The first try is the bare name, so numbering starts at 2 and 1000 names are tried in all.
  for (int i = 1; i <= kMaxCopies; ++i) {
    fs::path candidate = dir / (i == 1 ? name : stem + " (" + std::to_string(i) + ")" + extension);
    std::optional<base::UniqueFd> out = TRY(create_new(candidate));
    if (!out) continue;
    return fill(std::move(*out), candidate, write);
  }
  return base::fail(
      base::IoError::of(std::errc::file_exists, "too many staged copies with this name"));
}

}  // namespace

base::IoResult<fs::path> stage_outgoing_copy(const fs::path& source) {
  // A NUL byte would shorten the path to another file.
  if (source.native().find('\0') != std::string::npos)
    return base::fail(base::IoError::of(std::errc::invalid_argument));
  base::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return base::fail(base::IoError::last());
  struct stat info {};
  // Checked on the open descriptor, so the file found to be regular is the one copied.
  if (::fstat(in.get(), &info) != 0) return base::fail(base::IoError::last());
  if (!S_ISREG(info.st_mode))
    return base::fail(
        base::IoError::of(std::errc::invalid_argument, "picked attachment is not a regular file"));
  // The last component holds no slash, and "." or ".." would name a directory, which was refused
  // above; the name therefore stays inside the staging directory.
  return stage_named(base::lossy_utf8(source.filename().native()),
                     [&](int fd) { return copy_all(in.get(), fd); });
}

base::IoResult<fs::path> stage_outgoing_bytes(std::string_view name, base::ByteView content) {
  // Only a plain file name stays inside the staging directory.
  std::string plain(name);
  // An unsuitable name is replaced and the content still staged; an empty one is handled by
  // stage_named.
  if (plain == "." || plain == ".." || plain.find('/') != std::string::npos ||
      plain.find('\0') != std::string::npos)
    plain = "file";
  return stage_named(std::move(plain), [&](int fd) { return base::write_all(fd, content); });
}

base::IoResult<fs::path> write_outgoing_voice(base::ByteView bytes, std::string_view extension) {
  // The same limits as in staged_voice, so every note written here can be found again by its name.
  // They also keep slashes and dots out of the path.
  const bool valid =
      !extension.empty() && extension.size() <= 5 && std::ranges::all_of(extension, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      });
  if (!valid)
    return base::fail(base::IoError::of(std::errc::invalid_argument, "invalid voice extension"));
  const fs::path dir = TRY(outgoing_voice_dir());
  for (;;) {
    fs::path candidate = dir / ("voice-" + random_hex() + "." + std::string(extension));
    std::optional<base::UniqueFd> out = TRY(create_new(candidate));
    if (!out) continue;
    return fill(std::move(*out), candidate, [&](int fd) { return base::write_all(fd, bytes); });
  }
}

void wipe_outgoing_temp_if_ours(const fs::path& path) {
  std::lock_guard lock(staging_mutex);
  std::error_code ec;
  // Only the parent is resolved. Resolving the whole path would follow a link in the last place
  // and point at its target instead of the link itself.
  fs::path parent = fs::canonical(path.parent_path(), ec);
  if (ec || !STAGING_DIRS_USED.contains(parent)) return;
  wipe_unless_linked(path);
}

void stage_under(const fs::path& private_dir) {
  std::lock_guard lock(staging_mutex);
  // Giving the same directory again changes nothing, so the call can be repeated.
  if (STAGING_PARENT == private_dir) return;
  STAGING_PARENT = private_dir;
  OUTGOING_VOICE_DIR.reset();
}

std::optional<fs::path> staged_voice(std::string_view name) {
  // "voice-", 32 hexadecimal digits, ".", 1 to 5 letters or digits: nothing that leaves the
  // directory or names another file.
  constexpr size_t kStem = 6 + 32;
  auto alnum = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  // kStem is 38, so accepted names have 40 to 44 characters; "voice-", 32 digits and ".ogg" make
  // 42. The length tests come first because the indexing and substr after them rely on them.
  const bool shaped =
      name.size() > kStem + 1 && name.size() <= kStem + 6 && name.starts_with("voice-") &&
      std::ranges::all_of(name.substr(6, 32),
                          [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }) &&
      name[kStem] == '.' && std::ranges::all_of(name.substr(kStem + 1), alnum);
  if (!shaped) return std::nullopt;
  std::lock_guard lock(staging_mutex);
  // Only the directory now in use is searched, so a note staged before stage_under moved it is not
  // found here.
  auto dir = staging_dir_locked();
  if (!dir) return std::nullopt;
  fs::path file = *dir / std::string(name);
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return file;
}

void wipe_staging_under(const fs::path& private_dir) {
  std::lock_guard lock(staging_mutex);
  // Needs no earlier staging in this process, as it builds the path itself; a missing directory is
  // left missing.
  wipe_files_in(private_dir / kStagingDirName);
}

void wipe_every_staging_dir() {
  std::lock_guard lock(staging_mutex);
  for (const fs::path& dir : STAGING_DIRS_USED) wipe_files_in(dir);
}

}  // namespace messenger_app::media
