/*
 * Supplies random bytes from the kernel, through getrandom where it exists and /dev/urandom
 * otherwise. The first non-empty request probes the system call, and the outcome is kept in an
 * atomic so that later calls go straight to the source that worked. Failures stop the program, so
 * a caller does not get a partly filled buffer back.
 */
#include "core_crypto/random.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/result.h"
#include "random_device.h"

namespace core_crypto::random {
namespace {

constexpr const char* kFailure = "getrandom failed";

enum class Source : int { Unknown, Syscall, Device };

// Concurrent first calls may both probe; either answer is valid and both store the same one.
std::atomic<Source> g_source{Source::Unknown};

// Fills `out` with getrandom; false when the kernel does not have the call.
bool fill_from_syscall(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t got = getrandom(out.data() + done, out.size() - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Falling back is allowed only while nothing has been written; the caller then fills the
      // whole buffer from the device.
      if (errno == ENOSYS && done == 0) return false;
      base::fatal(kFailure);
    }
    done += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

namespace detail {

void fill_from_device(std::span<uint8_t> out) {
  int fd;
  do {
    fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) base::fatal(kFailure);
  size_t done = 0;
  while (done < out.size()) {
    ssize_t got = read(fd, out.data() + done, out.size() - done);
    if (got < 0 && errno == EINTR) continue;
    // A read of zero bytes counts as a failure too, since the loop would otherwise make no
    // progress.
    if (got <= 0) base::fatal(kFailure);
    done += static_cast<size_t>(got);
  }
  close(fd);
}

}  // namespace detail

void generate_random_bytes(std::span<uint8_t> out) {
  if (out.empty()) return;
  // Relaxed order is enough because the flag publishes no other data.
  switch (g_source.load(std::memory_order_relaxed)) {
    case Source::Syscall:
      if (!fill_from_syscall(out)) base::fatal(kFailure);
      return;
    case Source::Device:
      detail::fill_from_device(out);
      return;
    case Source::Unknown:
      break;
  }
  if (fill_from_syscall(out)) {
    g_source.store(Source::Syscall, std::memory_order_relaxed);
    return;
  }
  g_source.store(Source::Device, std::memory_order_relaxed);
  detail::fill_from_device(out);
}

std::array<uint8_t, kNonceSize> generate_nonce() {
  std::array<uint8_t, kNonceSize> nonce;
  generate_random_bytes(nonce);
  return nonce;
}

}  // namespace core_crypto::random
