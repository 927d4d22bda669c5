/*
 * Remembers the paths chosen in Open and Save dialogs in two separate sets under one mutex, so a
 * path picked in one kind of dialog does not count for the other.
 */
#include "app_lib/picked_files.h"

namespace app_lib {

void PickedFiles::remember(Dialog dialog, std::string path) {
  std::lock_guard lock(mutex_);
  (dialog == Dialog::Open ? opened_ : saved_).insert(std::move(path));
}

bool PickedFiles::picked(Dialog dialog, std::string_view path) const {
  std::lock_guard lock(mutex_);
  const auto& paths = dialog == Dialog::Open ? opened_ : saved_;
  return paths.find(path) != paths.end();
}

}  // namespace app_lib
