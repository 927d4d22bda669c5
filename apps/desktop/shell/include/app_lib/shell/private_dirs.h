// Directories private to the user, for the state root, the profiles and the web view's
// storage. Any thread.
#pragma once

#include <filesystem>

namespace app_lib {

// Creates the missing directories of `dir`, each with mode 0700 (the file-creation mask can
// only take bits away); directories that exist are left as they are. False when `dir` is not
// a directory afterwards.
bool create_private_dirs(const std::filesystem::path& dir);

}  // namespace app_lib
