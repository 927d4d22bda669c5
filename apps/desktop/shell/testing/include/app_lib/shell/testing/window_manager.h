// WindowManager: openbox on the test's display (run under scripts/headless-session), for the
// window tests that need what a window manager does: the frame it draws round a window, which
// makes the window's outer size larger than its content, and the pointer's clicks delivered as
// on a desktop. Started by the constructor, which returns once the manager has taken the display;
// ended (by its process id) by the destructor. Main thread only.
#pragma once

#include <sys/types.h>

namespace app_lib::testing {

class WindowManager {
 public:
  WindowManager();
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  // Whether the manager runs and has taken the display.
  bool started() const { return pid_ > 0; }
  // Whether a window manager has taken the display: the root window names its check window.
  static bool managing();

 private:
  pid_t pid_ = 0;
};

}  // namespace app_lib::testing
