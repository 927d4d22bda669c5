// Where backup bytes may come from and go to. A destination is written only into a file that
// does not exist yet (by a 0600 staging file in the same directory, flushed and hard-linked
// into place, so the file appears complete or not at all) or into an existing empty regular
// file that is not a link, never over data. "content://" references go through the platform's
// content opener, which this desktop has none of. Free functions; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/bytes.h"
#include "base/file_io.h"

namespace app_lib::backup_file {

inline constexpr uint64_t kMaxContentSourceBytes = uint64_t(512) << 20;
inline constexpr int kStagingAttempts = 128;
inline constexpr std::string_view kNotEmptyRegular =
    "backup destination is not an empty regular file";
inline constexpr std::string_view kStagingExhausted = "backup staging names exhausted";
inline constexpr std::string_view kSourceTooLarge = "backup source is too large";

// A staging file being written: dropping it removes the name (ignoring failures) and closes it.
class StagedFile {
 public:
  StagedFile(std::filesystem::path path, base::UniqueFd file)
      : path_(std::move(path)), file_(std::move(file)) {}
  StagedFile(StagedFile&&) = default;
  StagedFile& operator=(StagedFile&&) = delete;
  ~StagedFile();

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return file_.get(); }

 private:
  std::filesystem::path path_;
  base::UniqueFd file_;
};

// ".tavbak-<pid>-<n>.tmp" in `dir`, created new with mode 0600; the counter is process-wide.
base::IoResult<StagedFile> stage_file(const std::filesystem::path& dir);

// The whole source. A plain file larger than a restore reads is refused by its size before it
// is read; a content source is read up to 512 MiB.
base::IoResult<base::Bytes> read_backup_source(std::string_view path);

base::IoResult<void> write_backup_destination(std::string_view path, base::ByteView bytes);

}  // namespace app_lib::backup_file
