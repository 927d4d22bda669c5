// OutgoingStaging: the one place where the plaintext of outgoing files touches the disk, a
// private staging directory into which picked files and recorded voice notes are copied before
// they are sent, and their wiping when the send ends. It is the process's own and not a
// profile's: one directory shared by every profile, "outgoing-staging" inside the private
// directory the desktop names (the active profile's), guarded by its own lock, which is not held
// while files are written. Handed out by Texts::staging(), implemented by the core; any thread.
// With it, a staged file as a send takes it.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "base/bytes.h"
#include "base/file_io.h"

namespace messenger_app::face {

// The staging directory's name inside the private directory it is made in.
inline constexpr std::string_view kStagingDirName = "outgoing-staging";

// A file staged for sending, as a send takes it (OutgoingStaging::hold). Dropped, it wipes the
// staged copy by the rule it was made with (the staging's: only a file in a staging directory
// the process handed out), so a send cleans up after itself whether it ran, failed or was
// dropped unsent; released, it hands the path on without wiping it, to the core's own handle of
// the job that sends it. Move-only; owned by one thread at a time.
class OutgoingFile {
 public:
  using Wipe = void (*)(const std::filesystem::path&);

  OutgoingFile(std::filesystem::path path, Wipe wipe) : path_(std::move(path)), wipe_(wipe) {}
  OutgoingFile(OutgoingFile&& other) noexcept
      : path_(std::exchange(other.path_, {})), wipe_(other.wipe_) {}
  OutgoingFile& operator=(OutgoingFile&& other) noexcept {
    if (this != &other) {
      wipe();
      path_ = std::exchange(other.path_, {});
      wipe_ = other.wipe_;
    }
    return *this;
  }
  OutgoingFile(const OutgoingFile&) = delete;
  OutgoingFile& operator=(const OutgoingFile&) = delete;
  ~OutgoingFile() { wipe(); }

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path release() && { return std::exchange(path_, {}); }

 private:
  void wipe() {
    if (!path_.empty()) wipe_(path_);
    path_.clear();
  }
  std::filesystem::path path_;  // empty once moved from or released
  Wipe wipe_;
};

class OutgoingStaging {
 public:
  virtual ~OutgoingStaging() = default;

  // From now on stages in kStagingDirName inside `private_dir` (made 0700 on first use); files
  // already staged elsewhere stay recognised by wipe_if_ours.
  virtual void stage_under(const std::filesystem::path& private_dir) = 0;
  // The staging directory in use, made on first use and made afresh when it has gone or is no
  // longer private; refused while its path names something other than a directory.
  virtual base::IoResult<std::filesystem::path> directory() = 0;
  // A picked regular file copied in (mode 0600) under its own name, or "name (2).ext" up to
  // "(1000)" when that is taken; "file" for a source without a name.
  virtual base::IoResult<std::filesystem::path> copy_in(const std::filesystem::path& source) = 0;
  // A recorded voice note written as "voice-<32 hex>.<extension>" (1 to 5 ASCII letters or
  // digits), and found again by that file name (nothing for a name of another shape or a file
  // that is not there).
  virtual base::IoResult<std::filesystem::path> write_voice(base::ByteView bytes,
                                                            std::string_view extension) = 0;
  virtual std::optional<std::filesystem::path> staged_voice(std::string_view name) = 0;
  // A file staged here (or a picked file sent where it lies, which its drop leaves alone), held
  // for a send.
  virtual OutgoingFile hold(std::filesystem::path staged) = 0;
  // Wipes the file when it lies directly in a staging directory this process handed out (a
  // regular file with one link overwritten and deleted, a hard-linked file or a link only
  // deleted); reports nothing.
  virtual void wipe_if_ours(const std::filesystem::path& path) = 0;
  // Wipes every file in the staging directory inside `private_dir`, if it has one: what a
  // program that ended without sending left there.
  virtual void wipe_under(const std::filesystem::path& private_dir) = 0;
  // Wipes every file in each staging directory handed out in this process (at its end).
  virtual void wipe_everything() = 0;
};

}  // namespace messenger_app::face
