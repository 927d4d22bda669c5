/*
 * Lets one process at a time claim a state root through flock on a file there; the system drops
 * the lock once the descriptor is closed, even after a crash.
 */
#include "app_lib/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>

namespace app_lib {

base::Result<InstanceLock, std::string> InstanceLock::open(const std::filesystem::path& state_root) {
  const std::filesystem::path file = state_root / std::string(kInstanceLockName);
  base::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid())
    return base::fail(std::string("the instance lock cannot be made: ") + std::strerror(errno));
  return InstanceLock(std::move(fd));
}

base::Result<bool, std::string> InstanceLock::try_take() {
  // Loops only when a signal interrupts the call; a lock held elsewhere is the answer false, not
  // an error.
  for (;;) {
    if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) return base::fail(std::string("the instance lock: ") + std::strerror(errno));
  }
}

}  // namespace app_lib
