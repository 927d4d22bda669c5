// The files the person chose in this run's native dialogs: the paths the open dialog and the
// save dialog answered. A command that reads a plain file the page names (an image to show, a
// file to send, a backup to restore) takes only a path the open dialog returned, and one that
// writes where the page says (a backup) only a path the save dialog returned, so that no script
// in the page reaches other files. Kept for the life of the process beside the session
// (AppState); thread-safe.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace app_lib {

// The refusal of a file to read that the open dialog did not return.
inline constexpr std::string_view kFileNotPicked = "файл не выбран в диалоге";

class PickedFiles {
 public:
  enum class Dialog { Open, Save };

  void remember(Dialog dialog, std::string path);
  // Whether `dialog` answered exactly this path in this run.
  bool picked(Dialog dialog, std::string_view path) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> opened_;  // guarded by mutex_
  std::set<std::string, std::less<>> saved_;   // guarded by mutex_
};

}  // namespace app_lib
