// The commands of the network: relays, transports, Tor, calls and the local network: one row per
// command, sorted by name.
#include "app_lib/commands/network_arguments.h"
#include "app_lib/helpers/onion_proxy.h"
#include "app_lib/helpers/personal_relay.h"
#include "app_lib/helpers/tor_daemon.h"
#include "app_lib/lan_commands/diagnostics_command.h"
#include "app_lib/lan_commands/lan_config_commands.h"
#include "app_lib/lan_commands/mailbox_commands.h"
#include "app_lib/lan_commands/network_status_commands.h"
#include "app_lib/network/call_commands.h"
#include "app_lib/network/cover_traffic.h"
#include "app_lib/network/ice_config.h"
#include "app_lib/network/network_relays.h"
#include "app_lib/network/relay_enrolment.h"
#include "app_lib/network/relay_health.h"
#include "app_lib/network/relay_settings.h"
#include "app_lib/network/token_commands.h"
#include "app_lib/network/transport_commands.h"
#include "command_rows.h"

namespace app_lib::commands {
namespace {

using enum CommandKind;
using enum Family;

constexpr CommandRow kNetworkRows[] = {
    {"active_transport", Async, Network, bind<&active_transport, State>},
    {"anti_spam_token_count", Sync, Network, bind<&anti_spam_token_count, State>},
    {"call_policy", Sync, Network, bind<&call_policy, State>},
    {"call_send", Sync, Network, bind<&call_send, State, Text<"chatId">, Text<"payload">>},
    {"cover_ping", Sync, Network, bind<&cover_ping, State>},
    {"enroll_relay", Sync, Network, bind<&enroll_relay, State, Text<"invite">>},
    {"get_cover_traffic", Async, Network, bind<&get_cover_traffic, App>},
    {"get_ice_config", Sync, Network, bind<&get_ice_config, State>},
    {"lan_bootstrap_defaults", Async, Lan, bind<&lan_bootstrap_defaults, App>},
    {"lan_chain_note", Sync, Lan, bind<&lan_chain_note, Text<"chain">>},
    {"lan_configure", Async, Lan,
     bind<&lan_configure, App, Text<"registryUrl">, Text<"rootPubkeyHex">, Text<"caPath">,
          Text<"network">, OptText<"password">>},
    {"lan_diagnostics", Async, Lan, bind<&lan_diagnostics, App>},
    {"lan_get_config", Sync, Lan, bind<&lan_get_config, State>},
    {"lan_publish", Async, Lan, bind<&lan_publish, App, Text<"mailbox">, Text<"owner">>},
    {"lan_recv", Async, Lan, bind<&lan_recv, App, Text<"mailbox">, Text<"owner">>},
    {"lan_reset", Sync, Lan, bind<&lan_reset, State>},
    {"lan_send", Async, Lan, bind<&lan_send, App, Text<"mailbox">, Text<"text">>},
    {"lan_status", Async, Lan, bind<&lan_status, App>},
    {"lan_sync", Async, Lan, bind<&lan_sync, App>},
    {"network_relays", Async, Network, bind<&network_relays, State>},
    {"onion_engine_status", Sync, Network, bind<&onion_engine_status, State>},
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
    {"set_cover_traffic", Sync, Network, bind<&set_cover_traffic, State, Flag<"on">>},
    {"set_gateway", Sync, Network,
     bind<&set_gateway, State, Text<"url">, Text<"network">, OptText<"backup">>},
    {"set_ice_config", Sync, Network, bind<&set_ice_config, State, Arg<IceConfig, "config">>},
    {"set_relay_settings", Sync, Network,
     bind<&set_relay_settings_as_asked, App, Text<"relayUrl">, Flag<"useProxy">, Text<"socks5Url">,
          Flag<"proxyRequired">>},
    {"set_require_token", Async, Network, bind<&set_require_token, State, Flag<"require">>},
    {"start_onion_engine", Async, Network, bind<&start_onion_engine, App>},
    {"start_personal_relay", Sync, Network,
     bind<&start_personal_relay, State, Arg<uint16_t, "port">, Flag<"allowFiles">, Flag<"onion">>},
    {"start_tor", Sync, Network, bind<&start_tor, State>},
    {"stop_personal_relay", Sync, Network, bind<&stop_personal_relay, State>},
    {"stop_tor", Sync, Network, bind<&stop_tor, State>},
    {"swarm_status", Async, Lan, bind<&swarm_status, App>},
    {"transport_options", Sync, Network, bind<&transport_options, State>},
};
static_assert(sorted_and_well_formed(kNetworkRows),
              "command names: sorted, distinct, 4 to 39 of [a-z0-9_]");

}  // namespace

std::span<const CommandRow> network_rows() { return kNetworkRows; }

}  // namespace app_lib::commands
