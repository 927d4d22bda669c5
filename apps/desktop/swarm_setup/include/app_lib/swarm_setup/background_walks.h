// The two chain walks that the mailbox fetch starts in the background: the chain-first entry of
// a profile that has no other way onto the network, and the release-checkpoint audit that its
// proven headers still owe. Each runs as a background task of its own holding a network lease,
// at most one of each in the process; both give way at their next stop check when the profile
// is locked or switched, its worker stops or the background tasks are stopped, and save their
// header progress as they go (wait_for_background_tasks waits for them to end). The
// starts run on the caller's thread with the AppState lock held (taken before the gate's mutex).
#pragma once

#include <atomic>
#include <optional>

#include "app_lib/app_handle.h"
#include "app_lib/lan/walk_checks.h"
#include "app_lib/swarm_setup/rootless_entry_gate.h"
#include "messenger_app/face/transport.h"

namespace app_lib {

struct Backend;

// Set, by exchange, while a checkpoint audit thread exists.
extern std::atomic<bool> CHECKPOINT_AUDIT_RUNNING;

// What the walks are made of: the process's gate and audit flag, the bootstrap file's
// settlement and the chain checks; tests bring their own. The gate and the flag must outlive
// every thread started with them.
struct BackgroundWalks {
  RootlessEntry* entry = &rootless_entry_gate();
  std::atomic<bool>* audit_running = &CHECKPOINT_AUDIT_RUNNING;
  lan::SettleBootstrap settle;
  lan::WalkChecks checks;
};

// Both need an open profile and its running worker, and the way the core gives the profile's
// chain walks (Backend::walk_transport): no job without one.
// `backend` is the locked Backend of `app`'s AppState. True when a thread was started.

// When no audit runs and one is due: its plan's headers saved at once and a lease taken, then
// the audit walks over the bootstrap file's gateways until it is settled or told to stop.
bool start_checkpoint_audit(const AppHandle& app, Backend& backend,
                            const BackgroundWalks& walks = {});
// When the gate lets an entry start for the active profile and one is due and a lease is
// granted: the walk's headers become the gate's progress and the walk runs; its answer is
// settled only while the same profile is open, no root key was pinned meanwhile and the audit
// did not turn "rejected" during it. The gate books how it ended.
bool start_rootless_entry(const AppHandle& app, Backend& backend,
                          const BackgroundWalks& walks = {});

}  // namespace app_lib
