// Finding a program file along a search path, the way the desktop looks for the programs it
// starts. Free functions over the file system; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace process {

// The value of PATH; the empty text when it is unset.
std::string search_path();

// The first `dir/name` that is an existing regular file, for the entries of `search_path` split
// at ":" in order, empty entries skipped. Whether the file may be run is not checked.
std::optional<std::filesystem::path> find_in_path(std::string_view name,
                                                  std::string_view search_path);

// True for a program name of a single path component, which the start looks up along PATH.
bool is_bare_name(std::string_view program);

}  // namespace process
