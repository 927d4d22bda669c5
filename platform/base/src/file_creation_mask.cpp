#include "base/file_creation_mask.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>

namespace base {
namespace {

constexpr int kUnknown = -1;
// The mask at start, once make_new_files_private kept it.
std::atomic<int> started_with{kUnknown};

int current_mask() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("Umask:")) return int(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
  return 022;
}

}  // namespace

void make_new_files_private() {
  mode_t previous = ::umask(077);
  int expected = kUnknown;
  if (!started_with.compare_exchange_strong(expected, int(previous))) ::umask(077);
}

mode_t exported_file_mode(mode_t requested) {
  int mask = started_with.load();
  // Never made private: the current mask is the person's. Read from /proc, since setting and
  // restoring it would leave other threads' files unmasked meanwhile.
  if (mask == kUnknown) mask = current_mask();
  return requested & ~mode_t(mask) & 07777;
}

}  // namespace base
