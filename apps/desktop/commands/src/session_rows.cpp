// The commands of the session: the account kind, identities and ghost identities, pairing,
// rooms, privacy preferences and notifications, with the commands answered in the dispatcher and
// the anti-spam tokens: one row per command, sorted by name.
#include "app_lib/account_kind.h"
#include "app_lib/commands/dispatcher_commands.h"
#include "app_lib/commands/mobile_only.h"
#include "app_lib/commands/session_arguments.h"
#include "app_lib/identity_switch.h"
#include "app_lib/lan/lan_config.h"
#include "app_lib/network/token_acquisition.h"
#include "app_lib/notifications/notify.h"
#include "app_lib/pairing.h"
#include "app_lib/privacy_prefs.h"
#include "app_lib/registration/device_commands.h"
#include "app_lib/registration/identity_rotation.h"
#include "app_lib/registration/registration_commands.h"
#include "app_lib/registration/registration_price.h"
#include "app_lib/registration/wallet_app.h"
#include "app_lib/rooms.h"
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
    {"ios_screen_capture_state", Async, Session, bind<&ios_screen_capture_state, App>},
    {"kdf_strengthen_tick", Sync, Dispatcher, bind<&kdf_strengthen_tick>},
    {"lan_suggested_anchors", Inline, Dispatcher, bind<&lan::build_suggested_anchors>},
    {"list_rooms", Sync, Session, bind<&list_rooms, State>},
    {"md_sync", Inline, Dispatcher, bind<&md_sync, State>},
    {"next_poll_delay_ms", Sync, Dispatcher, bind<&next_poll_delay_ms>},
    {"notify", Sync, Session, bind<&notify, State, Text<"title">, Text<"body">>},
    {"open_wallet_app", Sync, Dispatcher, bind<&open_wallet_app>},
    {"pairing_begin", Sync, Session, bind<&pairing_begin, State>},
    {"pairing_complete", Sync, Session,
     bind<&pairing_complete, State, Text<"password">, Text<"network">>},
    {"pairing_finish", Sync, Session, bind<&pairing_finish, State, Text<"response">>},
    {"pairing_old_respond", Sync, Session, bind<&pairing_old_respond, State, Text<"code">>},
    {"pairing_qr", Sync, Dispatcher, bind<&pairing_qr, Text<"text">>},
    {"privacy_prefs", Sync, Session, bind<&privacy_prefs, State>},
    {"provision_ghost_from_phrase", Inline, Dispatcher,
     bind<&provision_ghost_from_phrase, State, Text<"mnemonic">, OptText<"password">,
          Text<"network">>},
    {"provision_rooms", Sync, Session,
     bind<&provision_rooms_as_asked, State, Text<"mnemonic">, OptText<"password">, Text<"network">,
          OptText<"mode">, Opt<std::vector<std::string>, "kinds">, OptFlag<"recoverRotation">>},
    {"registration_price", Sync, Dispatcher, bind<&registration_price>},
    {"request_registration_history", Inline, Dispatcher,
     bind<&request_registration_history, State>},
    {"set_account_kind", Sync, Session, bind<&set_account_kind, State, Text<"kind">>},
    {"set_ghost_reauth_on_switch", Sync, Session,
     bind<&set_ghost_reauth_on_switch, State, Flag<"enabled">>},
    {"set_privacy_prefs", Sync, Session,
     bind<&set_privacy_prefs, State, Arg<core_policy::privacy::PrivacyPrefs, "prefs">>},
    {"set_room_registered", Sync, Session,
     bind<&set_room_registered, State, Text<"id">, Flag<"registered">>},
    {"switch_identity", Async, Session, bind<&switch_identity, App, Text<"id">>},
    {"tor_status", Sync, Dispatcher, bind<&tor_status>},
};
static_assert(sorted_and_well_formed(kSessionRows),
              "command names: sorted, distinct, 4 to 39 of [a-z0-9_]");

}  // namespace

std::span<const CommandRow> session_rows() { return kSessionRows; }

}  // namespace app_lib::commands
