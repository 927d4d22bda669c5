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

constexpr CommandRow kLanRows[] = {
    row("lan_bootstrap_defaults", bind<&lan_bootstrap_defaults, App>),
    row("lan_chain_note", bind<&lan_chain_note, State, Text<"chain">>),
    row("lan_configure", bind<&lan_configure, App, Text<"registryUrl">, Text<"rootPubkeyHex">,
                              Text<"caPath">, Text<"network">, OptText<"password">>),
    row("lan_diagnostics", bind<&lan_diagnostics, App>),
    row("lan_get_config", bind<&lan_get_config, State>),
    row("lan_publish", bind<&lan_publish, App, Text<"mailbox">, Text<"owner">>),
    row("lan_recv", bind<&lan_recv, App, Text<"mailbox">, Text<"owner">>),
    row("lan_reset", bind<&lan_reset, State>),
    row("lan_send", bind<&lan_send, App, Text<"mailbox">, Text<"text">>),
    row("lan_status", bind<&lan_status, App>),
    row("lan_sync", bind<&lan_sync, App>),
    row("swarm_status", bind<&swarm_status, App>),
};
static_assert(sorted_and_well_formed(kLanRows),
              "command names: sorted, distinct, 4 to 39 of [a-z0-9_]");

}  // namespace

std::span<const CommandRow> lan_rows() { return kLanRows; }

}  // namespace app_lib::commands
