#include "app_lib/commands/mobile_only.h"

namespace app_lib::commands {

void ios_stage_picked_backup(const std::string&) {}

void ios_backup_export_path(const AppHandle&, const std::string&) {}

}  // namespace app_lib::commands
