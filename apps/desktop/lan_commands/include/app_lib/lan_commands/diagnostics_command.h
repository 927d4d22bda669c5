// lan_diagnostics, the interface's diagnostics command: one network command (network_command.h)
// that holds the AppState lock for its whole probe, which runs on the blocking pool.
#pragma once

#include <string>

#include "app_lib/app_handle.h"
#include "app_lib/lan/network_status.h"
#include "base/result.h"

namespace app_lib {

// The diagnostics for the relay target's transport; "locked" without an open profile.
base::Result<lan::DiagnosticsReport, std::string> lan_diagnostics(const AppHandle& app);

}  // namespace app_lib
