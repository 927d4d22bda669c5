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

// Rows without markers, such as open_wallet_app and tor_status, bind functions that take nothing,
// so they need neither a managed state nor a readable body. ghost_begin goes through
// ghost_begin_at, since the shell's positions are read as unsigned and ghost_begin takes signed
// ones, and provision_rooms through an adapter that settles its optional flags. set_privacy_prefs
// reads a whole struct under one key, where fields left out take their defaults and not the values
// stored earlier: {"app_lock":true} alone also hands over read_receipts as true. A page that
// changes one switch must therefore send the others too.
constexpr CommandRow kSessionRows[] = {
    row("account_kind", bind<&account_kind, State>),
    row("acknowledge_identity_keys_revoked", bind<&acknowledge_identity_keys_revoked, State>),
    row("acknowledge_identity_number_understated",
        bind<&acknowledge_identity_number_understated, State>),
    row("acquire_anti_spam_tokens", bind<&acquire_anti_spam_tokens, State, Arg<uint64_t, "count">>),
    row("expire_copied_clipboard", bind<&expire_copied_clipboard, App, Text<"copied">>),
    row("generate_mnemonic", bind<&generate_mnemonic, State>),
    row("ghost_begin",
        bind<&ghost_begin_at, State, Arg<std::vector<uint64_t>, "confirmPositions">>),
    row("ghost_cancel", bind<&ghost_cancel, State>),
    row("ghost_confirm", bind<&ghost_confirm, State, Arg<std::vector<std::string>, "supplied">,
                              OptText<"password">, OptText<"network">>),
    row("ghost_reauth_on_switch", bind<&ghost_reauth_on_switch, State>),
    row("ios_screen_capture_state", bind<&ios_screen_capture_state, App>),
    row("kdf_strengthen_tick", bind<&kdf_strengthen_tick, State>),
    row("lan_suggested_anchors", bind<&lan::build_suggested_anchors>),
    row("list_rooms", bind<&list_rooms, State>),
    row("md_sync", bind<&md_sync, State>),
    row("notify", bind<&notify, State, Text<"title">, Text<"body">>),
    row("open_wallet_app", bind<&open_wallet_app>),
    row("pairing_begin", bind<&pairing_begin, State>),
    row("pairing_complete", bind<&pairing_complete, State, Text<"password">, Text<"network">>),
    row("pairing_finish", bind<&pairing_finish, State, Text<"response">>),
    row("pairing_finish_file", bind<&pairing_finish_file, State, Text<"path">>),
    row("pairing_old_respond", bind<&pairing_old_respond, State, Text<"code">>),
    row("pairing_qr", bind<&pairing_qr, Text<"text">>),
    row("pairing_save_answer", bind<&pairing_save_answer, State, Text<"path">, Text<"response">>),
    row("privacy_prefs", bind<&privacy_prefs, State>),
    row("provision_ghost_from_phrase",
        bind<&provision_ghost_from_phrase, State, Text<"mnemonic">, OptText<"password">,
             Text<"network">, OptFlag<"passwordForgotten">>),
    row("provision_rooms",
        bind<&provision_rooms_as_asked, State, Text<"mnemonic">, OptText<"password">,
             Text<"network">, OptText<"mode">, Opt<std::vector<std::string>, "kinds">,
             OptFlag<"recoverRotation">, OptFlag<"passwordForgotten">>),
    row("registration_price", bind<&registration_price, State>),
    row("request_registration_history", bind<&request_registration_history, State>),
    row("set_account_kind", bind<&set_account_kind, State, Text<"kind">>),
    row("set_ghost_reauth_on_switch", bind<&set_ghost_reauth_on_switch, State, Flag<"enabled">>),
    row("set_privacy_prefs",
        bind<&set_privacy_prefs, State, Arg<core_policy::privacy::PrivacyPrefs, "prefs">>),
    row("set_room_registered", bind<&set_room_registered, State, Text<"id">, Flag<"registered">>),
    row("switch_identity", bind<&switch_identity, App, Text<"id">>),
    row("tor_status", bind<&tor_status>),
};
// Room for longer names is used up here: acknowledge_identity_number_understated has exactly 39
// characters, so one more letter would stop the build. The sorting compares characters, which puts
// account_kind before the acknowledge rows and these before acquire_anti_spam_tokens, by c, k and
// q in third place. A command added twice to this table is caught as well.
static_assert(sorted_and_well_formed(kSessionRows),
              "command names: sorted, distinct, 4 to 39 of [a-z0-9_]");

}  // namespace

// The span covers the whole table and takes its length from the array, so a row added above needs
// no change here. It can be kept for as long as the program runs.
std::span<const CommandRow> session_rows() { return kSessionRows; }

}  // namespace app_lib::commands
