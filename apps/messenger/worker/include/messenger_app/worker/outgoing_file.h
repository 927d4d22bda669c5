// A file staged for sending, owned by the job that sends it. Dropping it wipes the staged copy
// when it lies in the program's own staging directory (any other path is left alone), so a job
// cleans up after itself whether it ran, failed or was dropped unsent. Move-only; owned by one
// thread at a time.
#pragma once

#include <filesystem>
#include <utility>

namespace messenger_app::runtime {

class OutgoingFile {
 public:
  explicit OutgoingFile(std::filesystem::path path) : path_(std::move(path)) {}
  OutgoingFile(OutgoingFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  OutgoingFile& operator=(OutgoingFile&& other) noexcept;
  OutgoingFile(const OutgoingFile&) = delete;
  OutgoingFile& operator=(const OutgoingFile&) = delete;
  ~OutgoingFile();

  const std::filesystem::path& path() const { return path_; }

 private:
  void wipe();
  std::filesystem::path path_;  // empty once moved from
};

}  // namespace messenger_app::runtime
