/*
 * Reads PATH and searches a colon-separated list of directories for a regular file, with a test
 * for names that need such a search.
 */
#include "process/path_lookup.h"

#include <cstdlib>
#include <system_error>

namespace process {

std::string search_path() {
  const char* value = std::getenv("PATH");
  return value ? std::string(value) : std::string();
}

std::optional<std::filesystem::path> find_in_path(std::string_view name,
                                                  std::string_view search_path) {
  while (true) {
    size_t colon = search_path.find(':');
    std::string_view entry = search_path.substr(0, colon);
    if (!entry.empty()) {
      std::filesystem::path candidate = std::filesystem::path(entry) / name;
      // With the error code, a directory that cannot be examined counts as no match instead of
      // throwing, and the search goes on.
      std::error_code error;
      if (std::filesystem::is_regular_file(candidate, error)) return candidate;
    }
    // For "/a::/b" the rounds see "/a", "" and "/b"; the last entry has no colon after it, so the
    // search ends there.
    if (colon == std::string_view::npos) return std::nullopt;
    search_path.remove_prefix(colon + 1);
  }
}

bool is_bare_name(std::string_view program) {
  // "sh" is bare, while "./sh", "/bin/sh" and the empty text are not.
  return !program.empty() && program.find('/') == std::string_view::npos;
}

}  // namespace process
