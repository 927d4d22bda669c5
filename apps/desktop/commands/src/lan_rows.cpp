// The commands of the local network: its configuration, the relay list's sync, the mailbox
// exchange, the network and swarm status and the diagnostics: one row per command, sorted by
// name.
#include "app_lib/lan_commands/diagnostics_command.h"
#include "app_lib/lan_commands/lan_config_commands.h"
#include "app_lib/lan_commands/mailbox_commands.h"
#include "app_lib/lan_commands/network_status_commands.h"
#include "command_rows.h"

namespace app_lib::commands {
namespace {

using enum CommandKind;
using enum Family;

constexpr CommandRow kLanRows[] = {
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
    {"swarm_status", Async, Lan, bind<&swarm_status, App>},
};
static_assert(sorted_and_well_formed(kLanRows),
              "command names: sorted, distinct, 4 to 39 of [a-z0-9_]");

}  // namespace

std::span<const CommandRow> lan_rows() { return kLanRows; }

}  // namespace app_lib::commands
