// Two commands of the session surface that only a mobile build carries out: the desktop reads
// their argument as the page sends it, and answers null. Neither touches the state, the store
// or any file.
#pragma once

#include <string>

#include "app_lib/app_handle.h"

namespace app_lib::commands {

// The picked backup file is staged by the mobile build's own file picker.
void ios_stage_picked_backup(const std::string& picked);
// The export path is chosen by the mobile build's share sheet.
void ios_backup_export_path(const AppHandle& app, const std::string& name);

}  // namespace app_lib::commands
