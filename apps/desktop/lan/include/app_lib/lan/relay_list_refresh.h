// Refreshing a profile's signed relay list from the configured registry, the relays of the list
// that verifies now and (beside those) the accepted bootstrap file's anchors. Each source is
// asked with the tag of the list the profile holds, so that an unchanged list costs one small
// answer; the registry is asked first and the others in a random order, and the refresh stops
// once the newest copy, with none different beside it, is confirmed: the registry gave it and
// sources on three other servers answered, or it is newer than the registry's and the registry,
// asked once more, now gives it too or three sources on other servers gave it (four sources
// without a registry). A registry that gave no verified copy, or newest copies that differ,
// keep every source asked.
// Each answer is judged as it comes and kept only while it is among the newest copies; the copy
// most sources gave is adopted through the relay coordinator and the time of the attempt
// stamped. A profile with no source and no pinned root key enters the network chain-first
// instead. Every request goes the way of the profile's relay route under the onion proxy given
// (Relays::request_transport, and Relays::walk_transport for the chain): an ordinary profile's
// own transport, an onion-only one's through the proxy, and without a proxy nowhere. Blocking, on
// the caller's database handle and thread, one request after another, reaching the core through the
// session given (the core asks the sources and walks the chain); it takes no lock of its own. The
// stop token reaches every request and the chain walk; what was written before a stop stays.
#pragma once

#include <optional>
#include <stop_token>

#include "app_lib/lan/lan_config.h"
#include "app_lib/lan/rootless_walk.h"
#include "messenger_app/face/first_contact.h"
#include "messenger_app/face/profile.h"
#include "messenger_app/face/transport.h"

namespace app_lib::lan {

// What one refresh asked and was given, for a caller that keeps figures.
using messenger_app::face::RefreshTraffic;

// Settles the bootstrap file for the profile, then refreshes with what it gave.
std::optional<SyncOutcome> refresh_relay_list(
    messenger_app::face::Session& session, messenger_app::face::Profile& db,
    const LanConfig& record, const std::optional<messenger_app::face::OnionProxy>& onion_proxy,
    std::stop_token stop = {});

// Nothing when stopped; otherwise the outcome, every failure folded into it:
// RegistryUnreachable for a profile of the enforced room while no onion proxy is given, or none
// runs for its chain walk (nothing sent, recorded or stamped) and when no source gave a body
// (recorded and stamped); NotConfigured with no source while a root key is pinned or no bootstrap
// file is accepted; with no source and neither, the chain-first entry's outcome. Otherwise the
// coordinator's last recorded outcome once a copy was adopted (the roster handshake that follows
// only records its own), else the outcome of ingesting the first body collected.
std::optional<SyncOutcome> refresh_relay_list_with(
    messenger_app::face::Session& session, messenger_app::face::BootstrapState state,
    messenger_app::face::Profile& db, const LanConfig& record,
    const std::optional<messenger_app::face::OnionProxy>& onion_proxy, std::stop_token stop = {},
    const WalkChecks& checks = {}, RefreshTraffic* traffic = nullptr);

}  // namespace app_lib::lan
