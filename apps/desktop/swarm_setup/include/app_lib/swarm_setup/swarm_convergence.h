// Giving every open identity of the profile the same LAN configuration (registry, root key, CA
// file, network): taken from the first identity that has one, or from the shipped defaults, and
// written to every identity, whose mailbox is refreshed when its configuration differed. Runs
// with the AppState lock held by the caller; writes to the identities' databases.
#pragma once

#include <functional>

#include "app_lib/app_state.h"

namespace app_lib {

// How a worker whose identity's configuration changed is asked to refresh its mailbox.
using RefreshWorkerMailbox = std::function<void(messenger_app::face::Worker&)>;

// The source: the active identity's record when it names a registry, else the first standby
// session's that does, else the active one's after the shipped defaults were forced on it. Every
// open identity (the active one first) is then configured with it (a CA file that no longer
// exists given as none) and its unlock hook run; failures are ignored. Those that differed (in
// trimmed registry, root key or CA path) are counted, refreshed, and told on one "[lan] " line.
void converge_swarm_across_identities(Backend& backend, const RefreshWorkerMailbox& refresh);

}  // namespace app_lib
