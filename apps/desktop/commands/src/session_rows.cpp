// The commands of the session: profiles, unlocking, backups, pairing and rooms, with the commands
// answered in the dispatcher and the anti-spam tokens: one row per command, sorted by name.
#include "app_lib/account_kind.h"
#include "app_lib/app_state.h"
#include "app_lib/app_status.h"
#include "app_lib/backup_commands.h"
#include "app_lib/cloud_backup.h"
#include "app_lib/commands/dispatcher_commands.h"
#include "app_lib/commands/mobile_only.h"
#include "app_lib/commands/session_arguments.h"
#include "app_lib/identity_switch.h"
#include "app_lib/lan/lan_config.h"
#include "app_lib/network/token_acquisition.h"
#include "app_lib/notifications/notify.h"
#include "app_lib/pairing.h"
#include "app_lib/privacy_prefs.h"
#include "app_lib/profile_creation.h"
#include "app_lib/profile_list.h"
#include "app_lib/profile_switch.h"
#include "app_lib/registration/device_commands.h"
#include "app_lib/registration/identity_rotation.h"
#include "app_lib/registration/registration_commands.h"
#include "app_lib/registration/registration_price.h"
#include "app_lib/registration/wallet_app.h"
#include "app_lib/rooms.h"
#include "app_lib/unlock.h"
#include "app_lib/vazovo.h"
#include "command_rows.h"

namespace app_lib::commands {
namespace {

using enum CommandKind;
using enum Family;

constexpr CommandRow kSessionRows[] = {
    {"account_kind", Sync, Session, bind<&account_kind, State>},
    {"acknowledge_identity_keys_revoked", Inline, Dispatcher,
     bind<&acknowledge_identity_keys_revoked, State>},
    {"acknowledge_identity_number_understated", Inline, Dispatcher,
     bind<&acknowledge_identity_number_understated, State>},
    {"acquire_anti_spam_tokens", Async, AntiSpam,
     bind<&acquire_anti_spam_tokens, State, Arg<uint64_t, "count">>},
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
    {"expire_copied_clipboard", Async, Session,
     bind<&expire_copied_clipboard, App, Text<"copied">>},
    {"generate_mnemonic", Sync, Dispatcher, bind<&generate_mnemonic>},
    {"ghost_begin", Sync, Session,
     bind<&ghost_begin_at, State, Arg<std::vector<uint64_t>, "confirmPositions">>},
    {"ghost_cancel", Sync, Session, bind<&ghost_cancel, State>},
    {"ghost_confirm", Sync, Session,
     bind<&ghost_confirm, State, Arg<std::vector<std::string>, "supplied">, OptText<"password">,
          OptText<"network">>},
    {"ghost_reauth_on_switch", Sync, Session, bind<&ghost_reauth_on_switch, State>},
    {"ios_backup_export_path", Sync, Session, bind<&ios_backup_export_path, App, Text<"name">>},
    {"ios_screen_capture_state", Async, Session, bind<&ios_screen_capture_state, App>},
    {"ios_stage_picked_backup", Sync, Session, bind<&ios_stage_picked_backup, Text<"picked">>},
    {"kdf_strengthen_tick", Sync, Dispatcher, bind<&kdf_strengthen_tick>},
    {"lan_suggested_anchors", Inline, Dispatcher, bind<&lan::build_suggested_anchors>},
    {"list_profiles", Async, Session, bind<&list_profiles, App>},
    {"list_rooms", Sync, Session, bind<&list_rooms, State>},
    {"lock", Sync, Session, bind<&app_lib::lock, State>},
    {"lock_for_onboarding", Sync, Session, bind<&lock_for_onboarding, State>},
    {"md_sync", Inline, Dispatcher, bind<&md_sync, State>},
    {"next_poll_delay_ms", Sync, Dispatcher, bind<&next_poll_delay_ms>},
    {"notify", Sync, Session, bind<&notify, State, Text<"title">, Text<"body">>},
    {"open_wallet_app", Sync, Dispatcher, bind<&open_wallet_app>},
    {"pairing_begin", Sync, Session, bind<&pairing_begin, State>},
    {"pairing_complete", Sync, Session,
     bind<&pairing_complete, State, Text<"password">, Text<"network">>},
    {"pairing_finish", Sync, Session, bind<&pairing_finish, State, Text<"response">>},
    {"pairing_old_respond", Sync, Session, bind<&pairing_old_respond, State, Text<"code">>},
    {"privacy_prefs", Sync, Session, bind<&privacy_prefs, State>},
    {"profile_info", Sync, Session, bind<&profile_info, State>},
    {"provision_ghost_from_phrase", Inline, Dispatcher,
     bind<&provision_ghost_from_phrase, State, Text<"mnemonic">, OptText<"password">,
          Text<"network">>},
    {"provision_rooms", Sync, Session,
     bind<&provision_rooms_as_asked, State, Text<"mnemonic">, OptText<"password">, Text<"network">,
          OptText<"mode">, Opt<std::vector<std::string>, "kinds">, OptFlag<"recoverRotation">>},
    {"registration_price", Sync, Dispatcher, bind<&registration_price>},
    {"rename_profile", Sync, Session, bind<&rename_profile, State, Text<"id">, Text<"label">>},
    {"request_registration_history", Inline, Dispatcher,
     bind<&request_registration_history, State>},
    {"restore_profile", Sync, Session,
     bind<&restore_profile, State, Text<"backupPath">, Text<"password">, Text<"network">>},
    {"set_account_kind", Sync, Session, bind<&set_account_kind, State, Text<"kind">>},
    {"set_ghost_reauth_on_switch", Sync, Session,
     bind<&set_ghost_reauth_on_switch, State, Flag<"enabled">>},
    {"set_privacy_prefs", Sync, Session,
     bind<&set_privacy_prefs, State, Arg<core_policy::privacy::PrivacyPrefs, "prefs">>},
    {"set_room_registered", Sync, Session,
     bind<&set_room_registered, State, Text<"id">, Flag<"registered">>},
    {"switch_identity", Async, Session, bind<&switch_identity, App, Text<"id">>},
    {"switch_profile", Async, Session,
     bind<&switch_profile, App, Text<"id">, OptText<"password">, Reply>},
    {"tor_status", Sync, Dispatcher, bind<&tor_status>},
    {"unlock", Async, Session, bind<&unlock, App, OptText<"password">>},
    {"wipe_data", Async, Session,
     bind<&wipe_data_as_asked, App, Flag<"messages">, Flag<"contacts">, Flag<"groups">,
          Flag<"wallet">, OptText<"password">>},
};
static_assert(sorted_and_well_formed(kSessionRows),
              "command names: sorted, distinct, 4 to 39 of [a-z0-9_]");

}  // namespace

std::span<const CommandRow> session_rows() { return kSessionRows; }

}  // namespace app_lib::commands
