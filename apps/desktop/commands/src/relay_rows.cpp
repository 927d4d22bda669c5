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

using enum CommandKind;
using enum Family;

constexpr CommandRow kRelayRows[] = {
    {"anti_spam_token_count", Sync, Network, bind<&anti_spam_token_count, State>},
    {"enroll_relay", Sync, Network, bind<&enroll_relay, State, Text<"invite">>},
    {"network_relays", Async, Network, bind<&network_relays, State>},
    {"onion_route", Async, Network, bind<&onion_route, State>},
    {"personal_relay_invite", Async, Network, bind<&personal_relay_invite, State, Text<"url">>},
    {"personal_relay_invites", Async, Network, bind<&personal_relay_invites, State>},
    {"personal_relay_onion", Sync, Network, bind<&personal_relay_onion, State>},
    {"personal_relay_revoke", Async, Network, bind<&personal_relay_revoke, State, Text<"token">>},
    {"personal_relay_status", Sync, Network, bind<&personal_relay_status, State>},
    {"relay_bind_code", Sync, Network, bind<&relay_bind_code, State, Text<"code">>},
    {"relay_health", Async, Network, bind<&relay_health, State>},
    {"relay_service_address_bind", Sync, Network,
     bind<&relay_service_address_bind, State, Text<"address">>},
    {"relay_service_key", Sync, Network, bind<&relay_service_key, State>},
    {"relay_settings", Sync, Network, bind<&relay_settings, State>},
    {"set_gateway", Sync, Network,
     bind<&set_gateway, State, Text<"url">, Text<"network">, OptText<"backup">>},
    {"set_relay_settings", Sync, Network,
     bind<&set_relay_settings_as_asked, App, Text<"relayUrl">, Flag<"useProxy">, Text<"socks5Url">,
          Flag<"proxyRequired">>},
    {"set_require_token", Async, Network, bind<&set_require_token, State, Flag<"require">>},
    {"start_personal_relay", Sync, Network,
     bind<&start_personal_relay, State, Arg<uint16_t, "port">, Flag<"allowFiles">, Flag<"onion">>},
    {"stop_personal_relay", Sync, Network, bind<&stop_personal_relay, State>},
};
static_assert(sorted_and_well_formed(kRelayRows),
              "command names: sorted, distinct, 4 to 39 of [a-z0-9_]");

}  // namespace

std::span<const CommandRow> relay_rows() { return kRelayRows; }

}  // namespace app_lib::commands
