// The commands of the network's transports: the transport ladder, Tor and the onion engine, calls,
// the ICE settings and cover traffic: one row per command, sorted by name.
#include "app_lib/helpers/onion_proxy.h"
#include "app_lib/helpers/tor_daemon.h"
#include "app_lib/network/call_commands.h"
#include "app_lib/network/cover_traffic.h"
#include "app_lib/network/ice_commands.h"
#include "app_lib/network/transport_commands.h"
#include "command_rows.h"

namespace app_lib::commands {
namespace {

constexpr CommandRow kNetworkRows[] = {
    row("active_transport", bind<&active_transport, State>),
    row("call_policy", bind<&call_policy, State>),
    row("call_send", bind<&call_send, State, Text<"chatId">, Text<"payload">>),
    row("cover_ping", bind<&cover_ping, State>),
    row("get_cover_traffic", bind<&get_cover_traffic, App>),
    row("get_ice_config", bind<&get_ice_config, State>),
    row("onion_engine_status", bind<&onion_engine_status, State>),
    row("set_cover_traffic", bind<&set_cover_traffic, State, Flag<"on">>),
    row("set_ice_config", bind<&set_ice_config, State, Arg<IceConfig, "config">>),
    row("start_onion_engine", bind<&start_onion_engine, App>),
    row("start_tor", bind<&start_tor, State>),
    row("stop_tor", bind<&stop_tor, State>),
    row("transport_options", bind<&transport_options, State>),
};
static_assert(sorted_and_well_formed(kNetworkRows),
              "command names: sorted, distinct, 4 to 39 of [a-z0-9_]");

}  // namespace

std::span<const CommandRow> network_rows() { return kNetworkRows; }

}  // namespace app_lib::commands
