/*
 * Gives the desktop its fixed answers to commands that belong to mobile: no effect, a constant
 * text or false, whatever the arguments.
 */
#include "app_lib/commands/mobile_only.h"

namespace app_lib::commands {

void ios_stage_picked_backup(const std::string&) {}

void ios_backup_export_path(const AppHandle&, const std::string&) {}

std::string expire_copied_clipboard(const AppHandle&, const std::string&) {
  return std::string(kClipboardExpiryUnsupported);
}

bool ios_screen_capture_state(const AppHandle&) { return false; }

}  // namespace app_lib::commands
