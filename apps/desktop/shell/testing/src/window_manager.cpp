#include "app_lib/shell/testing/window_manager.h"

#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace app_lib::testing {

WindowManager::WindowManager() {
  const char* argv[] = {"openbox", "--sm-disable", nullptr};
  if (posix_spawnp(&pid_, "openbox", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
    pid_ = 0;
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
  bool named = gdk_property_get(gdk_get_default_root_window(),
                                gdk_atom_intern_static_string("_NET_SUPPORTING_WM_CHECK"), GDK_NONE,
                                0, 1, FALSE, &type, &format, &length, &data) &&
               length > 0;
  g_free(data);
  return named;
}

}  // namespace app_lib::testing
