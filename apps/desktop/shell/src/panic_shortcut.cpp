#include "app_lib/shell/panic_shortcut.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <keybinder.h>

#include <mutex>

namespace app_lib {
namespace {

void on_keys(const char*, void* data) { (*static_cast<std::function<void()>*>(data))(); }

struct Grab {
  std::function<void()> on_press;
  ~Grab() { keybinder_unbind(std::string(kPanicShortcut).c_str(), on_keys); }
};

}  // namespace

base::Result<std::shared_ptr<void>, std::string> register_panic_shortcut(std::function<void()> on_press) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display))
    return base::fail(std::string("global shortcuts need an X11 display"));
  // Each keybinder_init opens an X connection of its own (to ask for XKB) and adds one more
  // event filter to the root window, and keybinder has nothing that closes or removes them: once
  // per process, or every window built after the first (the window tests build many) would leave
  // one more connection and filter behind.
  static std::once_flag initialised;
  std::call_once(initialised, keybinder_init);
  // Raw matching: the key and exactly these modifiers, whatever Shift makes of the letter.
  keybinder_set_use_cooked_accelerators(FALSE);
  auto grab = std::make_shared<Grab>();
  grab->on_press = std::move(on_press);
  // Keybinder calls back on the key press only, never on the release.
  if (!keybinder_bind(std::string(kPanicShortcut).c_str(), on_keys, &grab->on_press)) {
    grab->on_press = nullptr;
    return base::fail(std::string("the keys are taken by another program"));
  }
  return std::shared_ptr<void>(grab);
}

}  // namespace app_lib
