// The lock that keeps one program on a state root: an exclusive lock (flock) on the file
// "instance.lock" in the state root, held for the whole life of the process that took it and
// dropped by the kernel with that process, so that one that died leaves nothing that stops the
// next. The window program and the windowless self-test both hold it while they use the state
// root's profiles. One owner; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/file_io.h"
#include "base/result.h"

namespace app_lib {

inline constexpr std::string_view kInstanceLockName = "instance.lock";

class InstanceLock {
 public:
  // The lock file of `state_root`, an existing directory, opened (made 0600 when missing and
  // never through a link); not yet taken.
  static base::Result<InstanceLock, std::string> open(const std::filesystem::path& state_root);

  // Takes the lock when no other process holds it: true once this one holds it, false while
  // another does.
  base::Result<bool, std::string> try_take();

 private:
  explicit InstanceLock(base::UniqueFd fd) : fd_(std::move(fd)) {}
  base::UniqueFd fd_;
};

}  // namespace app_lib
