// Refreshing a profile's signed relay list: every copy the configured registry, the relays of the
// list that verifies now and (beside those) the accepted bootstrap file's anchors hand out is
// collected, the best verified copy is adopted through the relay coordinator and the time of the
// attempt stamped. A profile with no source and no pinned root key enters the network
// chain-first instead. Blocking, on the caller's database handle and thread, one request after
// another; it takes no lock of its own. The stop token reaches every request and the chain walk;
// what was written before a stop stays.
#pragma once

#include <optional>
#include <stop_token>

#include "app_lib/lan/lan_config.h"
#include "app_lib/lan/rootless_walk.h"
#include "messenger_app/relay_bootstrap/bootstrap_settle.h"
#include "messenger_store/encrypted_db.h"

namespace app_lib::lan {

// What a source is asked for, after its base.
inline constexpr std::string_view kRelayListPath = "/v1/registry/relay-list";

// Settles the bootstrap file for the profile, then refreshes with what it gave.
std::optional<SyncOutcome> refresh_relay_list(messenger_store::EncryptedDb& db,
                                              const LanConfig& record, std::stop_token stop = {});

// Nothing when stopped; otherwise the outcome, every failure folded into it:
// RegistryUnreachable for a ghost profile (nothing sent, recorded or stamped) and when no source
// gave a body (recorded and stamped); NotConfigured with no source while a root key is pinned or
// no bootstrap file is accepted; with no source and neither, the chain-first entry's outcome.
// Otherwise the coordinator's last recorded outcome once a copy was adopted (the roster handshake
// that follows only records its own), else the outcome of ingesting the first body collected.
std::optional<SyncOutcome> refresh_relay_list_with(
    messenger_app::relay_bootstrap::BootstrapState state, messenger_store::EncryptedDb& db,
    const LanConfig& record, std::stop_token stop = {}, const WalkChecks& checks = {});

}  // namespace app_lib::lan
