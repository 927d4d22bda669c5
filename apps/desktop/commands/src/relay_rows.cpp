// The commands of the relays: the relay settings and the chain gateway, enrolment with a personal
// relay, the user's own relay (its binding, its service key, the personal relay server), relay
// health and the onion route preview, the staked relay list and the anti-spam tokens: one row per
// command, sorted by name.
#include "app_lib/commands/network_arguments.h"
#include "app_lib/helpers/personal_relay.h"
#include "app_lib/network/network_relays.h"
#include "app_lib/network/relay_enrolment.h"
#include "app_lib/network/relay_health.h"
#include "app_lib/network/relay_settings.h"
#include "app_lib/network/token_commands.h"
#include "command_rows.h"

namespace app_lib::commands {
namespace {

constexpr CommandRow kRelayRows[] = {
    row("anti_spam_token_count", bind<&anti_spam_token_count, State>),
    row("enroll_relay", bind<&enroll_relay, State, Text<"invite">>),
    row("network_relays", bind<&network_relays, State>),
    row("onion_route", bind<&onion_route, State>),
    row("personal_relay_invite", bind<&personal_relay_invite, State, Text<"url">>),
    row("personal_relay_invites", bind<&personal_relay_invites, State>),
    row("personal_relay_onion", bind<&personal_relay_onion, State>),
    row("personal_relay_revoke", bind<&personal_relay_revoke, State, Text<"token">>),
    row("personal_relay_status", bind<&personal_relay_status, State>),
    row("relay_bind_code", bind<&relay_bind_code, State, Text<"code">>),
    row("relay_health", bind<&relay_health, State>),
    row("relay_service_address_bind", bind<&relay_service_address_bind, State, Text<"address">>),
    row("relay_service_key", bind<&relay_service_key, State>),
    row("relay_settings", bind<&relay_settings, State>),
    row("set_gateway", bind<&set_gateway, State, Text<"url">, Text<"network">, OptText<"backup">>),
    row("set_relay_settings", bind<&set_relay_settings_as_asked, App, Text<"relayUrl">,
                                   Flag<"useProxy">, Text<"socks5Url">, Flag<"proxyRequired">>),
    row("set_require_token", bind<&set_require_token, State, Flag<"require">>),
    row("start_personal_relay", bind<&start_personal_relay, State, Arg<uint16_t, "port">,
                                     Flag<"allowFiles">, Flag<"onion">>),
    row("stop_personal_relay", bind<&stop_personal_relay, State>),
};
static_assert(sorted_and_well_formed(kRelayRows),
              "command names: sorted, distinct, 4 to 39 of [a-z0-9_]");

}  // namespace

std::span<const CommandRow> relay_rows() { return kRelayRows; }

}  // namespace app_lib::commands
