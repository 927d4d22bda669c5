// The commands of the network's transports: the transport ladder, Tor and the onion engine, calls,
// the ICE settings and cover traffic: one row per command, sorted by name.
#include "app_lib/helpers/onion_proxy.h"
#include "app_lib/helpers/tor_daemon.h"
#include "app_lib/network/call_commands.h"
#include "app_lib/network/cover_traffic.h"
#include "app_lib/network/ice_config.h"
#include "app_lib/network/transport_commands.h"
#include "command_rows.h"

namespace app_lib::commands {
namespace {

using enum CommandKind;
using enum Family;

constexpr CommandRow kNetworkRows[] = {
    {"active_transport", Async, Network, bind<&active_transport, State>},
    {"call_policy", Sync, Network, bind<&call_policy, State>},
    {"call_send", Sync, Network, bind<&call_send, State, Text<"chatId">, Text<"payload">>},
    {"cover_ping", Sync, Network, bind<&cover_ping, State>},
    {"get_cover_traffic", Async, Network, bind<&get_cover_traffic, App>},
    {"get_ice_config", Sync, Network, bind<&get_ice_config, State>},
    {"onion_engine_status", Sync, Network, bind<&onion_engine_status, State>},
    {"set_cover_traffic", Sync, Network, bind<&set_cover_traffic, State, Flag<"on">>},
    {"set_ice_config", Sync, Network, bind<&set_ice_config, State, Arg<IceConfig, "config">>},
    {"start_onion_engine", Async, Network, bind<&start_onion_engine, App>},
    {"start_tor", Sync, Network, bind<&start_tor, State>},
    {"stop_tor", Sync, Network, bind<&stop_tor, State>},
    {"transport_options", Sync, Network, bind<&transport_options, State>},
};
static_assert(sorted_and_well_formed(kNetworkRows),
              "command names: sorted, distinct, 4 to 39 of [a-z0-9_]");

}  // namespace

std::span<const CommandRow> network_rows() { return kNetworkRows; }

}  // namespace app_lib::commands
