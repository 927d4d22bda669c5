// What the panic-lock shortcut and the tray do with the window "main". Called on the main
// thread by the key grab and the tray icon that the set-up sequence installs.
#pragma once

#include <string_view>

namespace app_lib {

class Shell;

inline constexpr std::string_view kPanicLockEvent = "global-panic-lock";

// On a press of the shortcut: hides the window and then emits "global-panic-lock" (payload
// null) to the page, which locks. Nothing in the core is locked or stopped here.
void panic_lock_handler(Shell& shell);

// A left click on the tray icon: the window shown, un-minimised and focused.
void tray_click_handler(Shell& shell);

// The tray menu: "show" as a click on the icon, "quit" ends the program with status 0; any
// other id does nothing.
void tray_menu_handler(Shell& shell, std::string_view item_id);

}  // namespace app_lib
