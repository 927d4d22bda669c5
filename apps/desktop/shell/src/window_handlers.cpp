#include "app_lib/shell/window_handlers.h"

#include "app_lib/shell/shell.h"

namespace app_lib {

void panic_lock_handler(Shell& shell) {
  shell.hide();
  shell.emit(kPanicLockEvent, "null");
}

void tray_click_handler(Shell& shell) { shell.present(); }

void tray_menu_handler(Shell& shell, std::string_view item_id) {
  if (item_id == "show") shell.present();
  if (item_id == "quit") shell.quit();
}

}  // namespace app_lib
