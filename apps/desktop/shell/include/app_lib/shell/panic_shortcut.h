// The global panic-lock shortcut Ctrl+Shift+L: an X11 key grab that hides the window and tells
// the page, from any application that has the focus. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace app_lib {

// The shortcut as the key grab names it, and as the hotkey line names it.
inline constexpr std::string_view kPanicShortcut = "<Ctrl><Shift>L";
inline constexpr std::string_view kPanicShortcutLabel = "Ctrl+Shift+L";

// Grabs the shortcut for `on_press` until the answered grab is dropped; the error when the
// display is not X11 (Wayland has no global shortcuts here) or another client holds the keys.
base::Result<std::shared_ptr<void>, std::string> register_panic_shortcut(std::function<void()> on_press);

}  // namespace app_lib
