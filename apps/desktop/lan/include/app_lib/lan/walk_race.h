// Network work that gives way: chain-first contact, the release-checkpoint audit and any other
// blocking work raced against a stop check, so it is abandoned within about 100 ms of the check
// turning true (a locked, switched or stopping profile). The check is called once before any walk step, then every
// 100 ms from a watcher thread: it must be cheap, must not block (callers only try their locks)
// and must be safe to call from another thread. Blocking; requests in flight are aborted.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>

#include "app_lib/lan/rootless_walk.h"

namespace app_lib::lan {

using StopCheck = std::function<bool()>;

// Runs `work` with a stop token that is raised once `stop` answers true (asked before the work
// starts, then every 100 ms from a watcher thread). False when stopped: the work's result then
// says nothing; true when the work ended on its own.
bool run_until_stopped(const StopCheck& stop, const std::function<void(std::stop_token)>& work);

// Nothing when stopped; else the contact's answer.
std::optional<RootlessAnswer> ask_rootless_walk(const RootlessWalk& walk, const StopCheck& stop);

// The audit walk of the walk's proven headers over the bootstrap file's gateways, until the
// audit is settled or the check turns true. Ends at once, without calling the check, when the
// genesis does not read or no gateway client can be built. Its effect is on the headers.
void ask_checkpoint_walk(const RootlessWalk& walk, const StopCheck& stop);

}  // namespace app_lib::lan
