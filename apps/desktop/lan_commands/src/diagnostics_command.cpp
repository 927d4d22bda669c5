#include "app_lib/lan_commands/diagnostics_command.h"

#include "app_lib/lan_commands/network_command.h"

namespace app_lib {

base::Result<lan::DiagnosticsReport, std::string> lan_diagnostics(const AppHandle& app) {
  return network_command(app, "lan_diagnostics",
                         [](AppState& state) -> base::Result<lan::DiagnosticsReport, std::string> {
                           auto backend = state.lock();
                           TRY(require_unlocked(*backend));
                           return lan::diagnostics(backend->face(), *backend->db,
                                                   backend->request_transport());
                         });
}

}  // namespace app_lib
