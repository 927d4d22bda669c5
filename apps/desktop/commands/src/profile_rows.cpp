// The commands of the profiles: creating, listing, renaming, switching, unlocking and locking
// them, their backups and the wiping of their data, with the application's status: one row per
// command, sorted by name.
#include "app_lib/app_state.h"
#include "app_lib/app_status.h"
#include "app_lib/backup_commands.h"
#include "app_lib/cloud_backup.h"
#include "app_lib/commands/mobile_only.h"
#include "app_lib/commands/session_arguments.h"
#include "app_lib/identity_switch.h"
#include "app_lib/profile_creation.h"
#include "app_lib/profile_list.h"
#include "app_lib/profile_switch.h"
#include "app_lib/unlock.h"
#include "command_rows.h"

namespace app_lib::commands {
namespace {

using enum CommandKind;
using enum Family;

constexpr CommandRow kProfileRows[] = {
    {"app_status", Async, Session, bind<&app_status, App>},
    {"cloud_backup_download_to_temp", Async, Session,
     bind<&cloud_backup_download_to_temp, App, Text<"password">, Text<"relayUrl">>},
    {"cloud_backup_upload", Async, Session,
     bind<&cloud_backup_upload_as_asked, App, Text<"password">, OptFlag<"wallet">,
          OptFlag<"messages">, OptFlag<"contacts">, OptFlag<"groups">, OptFlag<"media">>},
    {"create_backup", Sync, Session,
     bind<&create_backup_as_asked, State, Text<"path">, Text<"password">, OptFlag<"wallet">,
          OptFlag<"messages">, OptFlag<"contacts">, OptFlag<"groups">, OptFlag<"media">>},
    {"create_profile", Sync, Session,
     bind<&create_profile, State, Text<"mnemonic">, OptText<"password">, Text<"network">,
          OptText<"mode">>},
    {"current_profile_id", Sync, Session, bind<&current_profile_id, State>},
    {"delete_profile", Sync, Session, bind<&delete_profile, State, Text<"id">>},
    {"ios_backup_export_path", Sync, Session, bind<&ios_backup_export_path, App, Text<"name">>},
    {"ios_stage_picked_backup", Sync, Session, bind<&ios_stage_picked_backup, Text<"picked">>},
    {"list_profiles", Async, Session, bind<&list_profiles, App>},
    {"lock", Sync, Session, bind<&app_lib::lock, State>},
    {"lock_for_onboarding", Sync, Session, bind<&lock_for_onboarding, State>},
    {"profile_info", Sync, Session, bind<&profile_info, State>},
    {"rename_profile", Sync, Session, bind<&rename_profile, State, Text<"id">, Text<"label">>},
    {"restore_profile", Sync, Session,
     bind<&restore_profile, State, Text<"backupPath">, Text<"password">, Text<"network">>},
    {"switch_profile", Async, Session,
     bind<&switch_profile, App, Text<"id">, OptText<"password">, Reply>},
    {"unlock", Async, Session, bind<&unlock, App, OptText<"password">>},
    {"wipe_data", Async, Session,
     bind<&wipe_data_as_asked, App, Flag<"messages">, Flag<"contacts">, Flag<"groups">,
          Flag<"wallet">, OptText<"password">>},
};
static_assert(sorted_and_well_formed(kProfileRows),
              "command names: sorted, distinct, 4 to 39 of [a-z0-9_]");

}  // namespace

std::span<const CommandRow> profile_rows() { return kProfileRows; }

}  // namespace app_lib::commands
