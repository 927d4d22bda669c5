// Commands of the session surface that only a mobile build carries out: the desktop reads
// their argument as the page sends it and answers a fixed value. None touches the state, the
// store or any file.
#pragma once

#include <string>
#include <string_view>

#include "app_lib/app_handle.h"

namespace app_lib::commands {

// The picked backup file is staged by the mobile build's own file picker.
void ios_stage_picked_backup(const std::string& picked);
// The export path is chosen by the mobile build's share sheet.
void ios_backup_export_path(const AppHandle& app, const std::string& name);

inline constexpr std::string_view kClipboardExpiryUnsupported = "unsupported";
// Clearing a copied text after a while is the mobile clipboard's: always "unsupported".
std::string expire_copied_clipboard(const AppHandle& app, const std::string& copied);
// The desktop cannot tell whether the screen is being captured: always false.
bool ios_screen_capture_state(const AppHandle& app);

}  // namespace app_lib::commands
