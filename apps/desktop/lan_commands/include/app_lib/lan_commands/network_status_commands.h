// The network status commands of the interface: lan_status and swarm_status probe the relays
// without holding the AppState lock (plan under the lock, probe without it, judgement under it
// again while the same profile is open); lan_diagnostics, which holds the lock for its whole
// probe, is in diagnostics_command.h. Each is one network command (network_command.h); the
// routines below run on the blocking pool.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app_lib/app_handle.h"
#include "app_lib/app_state.h"
#include "app_lib/lan/network_status.h"
#include "app_lib/swarm_setup/rootless_entry_gate.h"
#include "base/result.h"

namespace app_lib {

// Called between the probe and the judgement; tests switch profiles there.
using AfterProbe = std::function<void()>;

// `Status` is lan::LanStatus or lan::SwarmStatusDto. Under the lock: "locked" without an open
// profile, else the plan for the relay target's transport; the probe without the lock; then,
// for the same profile still open, the judgement ("locked" when it was locked meanwhile). When
// another profile was opened meanwhile the whole run starts once more, and when that happens
// again the status is computed with the lock held across the probe.
template <class Status>
base::Result<Status, std::string> status_without_holding_the_lock(AppState& state,
                                                                  const AfterProbe& hook = {});

// The swarm status in one run with the locked Backend: the honest status for the relay target's
// transport with the entry progress and the checkpoint status; "locked" without a profile.
base::Result<lan::SwarmStatusDto, std::string> swarm_status_of(Backend& backend,
                                                               RootlessEntry& entry);

// The chain-first entry's progress for the open profile: its walk's (height, target) while one
// runs for it; nothing once the gate remembers the profile; {0, 0} when an entry is due (no relay
// path for the own mailbox and a walk due for the walk's transport); else nothing.
std::optional<lan::EntryProgressDto> rootless_status_progress(Backend& backend,
                                                              RootlessEntry& entry);

// The commands.
base::Result<lan::LanStatus, std::string> lan_status(const AppHandle& app);
base::Result<lan::SwarmStatusDto, std::string> swarm_status(const AppHandle& app);

}  // namespace app_lib
