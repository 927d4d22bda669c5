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

// The markers after a function follow the order of its parameters, and the quoted names are the
// keys the shell sends. The two backup rows take wallet, messages, contacts, groups, media, while
// wipe_data takes messages, contacts, groups, wallet. These neighbours share a type, so two
// swapped names would still compile and act on the wrong data. The backup parts are OptFlag and
// may be left out; the parts of a wipe are Flag and must be given.
constexpr CommandRow kProfileRows[] = {
    row("app_status", bind<&app_status, App>),
    row("cloud_backup_download_to_temp",
        bind<&cloud_backup_download_to_temp, App, Text<"password">, Text<"relayUrl">>),
    row("cloud_backup_upload",
        bind<&cloud_backup_upload_as_asked, App, Text<"password">, OptFlag<"wallet">,
             OptFlag<"messages">, OptFlag<"contacts">, OptFlag<"groups">, OptFlag<"media">>),
    row("create_backup",
        bind<&create_backup_as_asked, State, Text<"path">, Text<"password">, OptFlag<"wallet">,
             OptFlag<"messages">, OptFlag<"contacts">, OptFlag<"groups">, OptFlag<"media">>),
    row("create_profile", bind<&create_profile, State, Text<"mnemonic">, OptText<"password">,
                               Text<"network">, OptText<"mode">>),
    row("current_profile_id", bind<&current_profile_id, State>),
    row("delete_profile", bind<&delete_profile, State, Text<"id">>),
    row("inspect_backup",
        bind<&inspect_backup, State, Text<"backupPath">, Text<"password">, Text<"network">>),
    row("ios_backup_export_path", bind<&ios_backup_export_path, App, Text<"name">>),
    row("ios_stage_picked_backup", bind<&ios_stage_picked_backup, Text<"picked">>),
    row("list_profiles", bind<&list_profiles, App>),
    row("lock", bind<&app_lib::lock, State>),
    row("lock_for_onboarding", bind<&lock_for_onboarding, State>),
    row("profile_info", bind<&profile_info, State>),
    row("rename_profile", bind<&rename_profile, State, Text<"id">, Text<"label">>),
    row("restore_profile",
        bind<&restore_profile, State, Text<"backupPath">, Text<"password">, Text<"network">>),
    row("switch_profile", bind<&switch_profile, App, Text<"id">, OptText<"password">, Reply>),
    row("unlock", bind<&unlock, App, OptText<"password">>),
    row("wipe_data", bind<&wipe_data_as_asked, App, Flag<"messages">, Flag<"contacts">,
                          Flag<"groups">, Flag<"wallet">, OptText<"password">>),
};
// A row put in the wrong place stops the build. A name that is the start of another comes first,
// so lock precedes lock_for_onboarding, and lock with its 4 characters is as short as a name may
// be.
static_assert(sorted_and_well_formed(kProfileRows),
              "command names: sorted, distinct, 4 to 39 of [a-z0-9_]");

}  // namespace

// The array has static storage, so the span stays valid for the whole run and the caller has
// nothing to free.
std::span<const CommandRow> profile_rows() { return kProfileRows; }

}  // namespace app_lib::commands
