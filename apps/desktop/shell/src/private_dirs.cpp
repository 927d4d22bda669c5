/*
 * Creates a directory and its missing parents with mode 0700, leaving the modes of existing ones
 * alone.
 */
#include "app_lib/shell/private_dirs.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

namespace app_lib {

bool create_private_dirs(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> missing;
  std::error_code ec;
  // Collects from the deepest up: with only "/a" present, "/a/b/c" gives c, then b, and the loop
  // below creates them in reverse.
  for (auto p = dir; !p.empty() && !std::filesystem::exists(p, ec); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return false;
  // EEXIST passes above, as another process may have been quicker; this check rejects a plain file
  // of that name.
  return std::filesystem::is_directory(dir, ec);
}

}  // namespace app_lib
