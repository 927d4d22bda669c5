/*
 * Starts openbox on the current display, holds the constructor until the window manager's start-up
 * command has run, and stops the process again in the destructor. The process id is the state the
 * two share: a failed spawn or a failed wait sets it to zero, and the destructor then has nothing
 * to signal or reap. A separate query reads the root window to tell whether a window manager has
 * announced itself.
 */
#include "app_lib/shell/testing/window_manager.h"

#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

extern char** environ;

namespace app_lib::testing {

WindowManager::WindowManager() {
  // openbox runs its start-up command once it handles the display; a window mapped before then
  // may be left unmapped and unframed, so the constructor waits for that command's mark.
  char dir[] = "/tmp/tavrin-openbox-XXXXXX";
  // GTK is tried first, so without a display no temporary directory is created and this return
  // leaves nothing to remove.
  if (!gtk_init_check(nullptr, nullptr) || !mkdtemp(dir)) return;
  const std::filesystem::path mark = std::filesystem::path(dir) / "ready";
  const std::string startup = "touch " + mark.string();
  const char* argv[] = {"openbox", "--sm-disable", "--startup", startup.c_str(), nullptr};
  if (posix_spawnp(&pid_, "openbox", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
    pid_ = 0;
  } else {
    using namespace std::chrono;
    for (auto until = steady_clock::now() + 20s; !std::filesystem::exists(mark);
         std::this_thread::sleep_for(20ms)) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_ || steady_clock::now() > until) {
        if (kill(pid_, SIGTERM) == 0) waitpid(pid_, nullptr, 0);
        pid_ = 0;
        break;
      }
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

WindowManager::~WindowManager() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

bool WindowManager::managing() {
  GdkAtom type = GDK_NONE;
  gint format = 0, length = 0;
  guchar* data = nullptr;
  // GDK_NONE as the requested type accepts whatever type the property has.
  bool named = gdk_property_get(gdk_get_default_root_window(),
                                gdk_atom_intern_static_string("_NET_SUPPORTING_WM_CHECK"), GDK_NONE,
                                0, 1, FALSE, &type, &format, &length, &data) &&
               length > 0;
  g_free(data);
  return named;
}

}  // namespace app_lib::testing
