// The relay-list refreshes that run outside the LAN commands: the one a configuration command
// runs for a standby identity, the messaging worker's post-unlock hook and its periodic mailbox
// refresh, which gives way within 100 ms of the worker's stop flag. Each does network work only
// when the profile's record names a registry; otherwise it only settles the bootstrap file.
// Each goes the way of the profile's relay route under the onion proxy given (an onion-only
// profile through it, or nowhere) and reaches the core through the session given. Blocking, on the
// caller's database handle and thread (the blocking pool or the worker).
#pragma once

#include <functional>
#include <optional>
#include <stop_token>

#include "app_lib/lan/rootless_walk.h"
#include "messenger_app/face/profile.h"
#include "messenger_app/face/transport.h"
#include "messenger_app/face/worker.h"

namespace app_lib::lan {

using messenger_app::face::OnionProxy;

// The record's CA applied, then with a registry the relay list refreshed: its outcome;
// NotConfigured without one. Timed as the phase "apply_ca_refresh".
SyncOutcome apply_ca_and_refresh_on_unlock(messenger_app::face::Session& session,
                                           messenger_app::face::Profile& db,
                                           const std::optional<OnionProxy>& onion_proxy);

// The worker's post-unlock hook: with a registry, refresh_mailbox_epoch; else the bootstrap file
// settled.
void refresh_after_unlock(messenger_app::face::Session& session, messenger_app::face::Profile& db,
                          const messenger_app::face::StopFlag& flags,
                          const std::optional<OnionProxy>& onion_proxy);

// The worker's mailbox refresh: the relay list refreshed with the stored record until it ends
// or the stop flag is seen raised. Timed as the phase "worker_mailbox_refresh".
void refresh_mailbox_epoch(messenger_app::face::Session& session, messenger_app::face::Profile& db,
                           const messenger_app::face::StopFlag& flags,
                           const std::optional<OnionProxy>& onion_proxy);

// Runs `refresh` until it ends or the flag is seen raised (looked at every 100 ms); a raised
// flag stops the refresh's token, and one raised before the start means it never begins.
// Nothing when stopped.
std::optional<SyncOutcome> refresh_until_lock(
    const std::function<std::optional<SyncOutcome>(std::stop_token)>& refresh,
    const messenger_app::face::StopFlag& flags);

}  // namespace app_lib::lan
