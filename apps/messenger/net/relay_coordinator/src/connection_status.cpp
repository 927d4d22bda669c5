/*
 * Answers two questions from the same stored sources: which relays to use or probe, and how to
 * describe the connection to the user. connection_status() first settles whether a verified list
 * or a chain swarm resolves, then takes its counts from verified_pool_to_probe() and picks one
 * state by a fixed precedence. swarm_for_transport() and verified_pool_to_probe() each walk their
 * sources in order and return at the first that is present. Configured relays come before all
 * stored sources throughout.
 */
#include "messenger_app/relay_coordinator/connection_status.h"

#include <algorithm>
#include <array>
#include <span>

#include "messenger_app/swarm_routing/relay_list_store.h"
#include "messenger_app/swarm_routing/swarm_resolution.h"
#include "messenger_app/swarm_routing/swarm_sources.h"

namespace messenger_app::relay_coordinator {
namespace {

namespace routing = swarm_routing;
using messenger_registration::relays::RelayEndpoint;

// Indexed by the enumerator's value, so the order here must follow ConnectionState exactly; a new
// state needs its name at the same position.
constexpr std::array<std::string_view, 11> kStateNames = {
    "Connected",           "Degraded",           "RelayUnavailable",
    "RegistryUnavailable", "SyncingRelayList",   "UsingCachedRelayList",
    "UsingFallbackRelay",  "RelayListExpired",   "NoValidRelayList",
    "NoChainRelaysYet",    "RegistryListRefused"};

// The onion address when asked for and present, else the https base; empty ones are skipped.
std::vector<std::string> probe_bases(std::span<const RelayEndpoint> endpoints, bool use_onion) {
  std::vector<std::string> bases;
  for (const auto& endpoint : endpoints) {
    // An onion address that is present but empty drops the endpoint; it does not fall back to the
    // https base.
    const std::string& base = use_onion && endpoint.onion ? *endpoint.onion : endpoint.https;
    if (!base.empty()) bases.push_back(base);
  }
  return bases;
}

}  // namespace

std::string_view name(ConnectionState state) { return kStateNames[size_t(state)]; }

ConnectionStatus connection_status(messenger_store::EncryptedDb& db, const RelaySettings& settings,
                                   int64_t now, const std::set<std::string>& reachable) {
  ConnectionStatus status;
  status.last_sync = last_sync(db);
  auto stored = routing::stored_relay_list_v2(db);
  bool verifies = routing::verified_relay_list_v2_now(db, now).has_value();
  std::optional<routing::ChainSwarm> chain_swarm;
  // Looked up only when nothing ranks above it. With configured relays it stays empty, and
  // resolved then tells only whether the stored list verifies.
  if (settings.relays.empty() && !verifies) chain_swarm = routing::rootless_chain_swarm(db, now);
  bool resolved = verifies || chain_swarm.has_value();

  if (stored) {
    status.list_epoch = stored->epoch;
    status.list_expires_at = stored->expires_at;
    status.list_version = stored->list.version;
  }
  // The comparison is strict: a list that expires at 1000 is not yet expired at 1000, but is at
  // 1001. A chain swarm that resolves hides the expiry.
  status.list_expired = stored && !resolved && now > stored->expires_at;

  // Nothing resolves here, so the stored list is named as the source although it does not verify
  // now. Without use_cached_list the same case leaves the source at None.
  if (!resolved && settings.use_cached_list) {
    status.source = !settings.relays.empty() ? SwarmSource::SelfHost
                    : stored                 ? SwarmSource::SignedList
                                             : SwarmSource::None;
  } else if (!settings.relays.empty()) {
    status.source = SwarmSource::SelfHost;
  } else if (verifies) {
    status.source = SwarmSource::SignedList;
  } else if (chain_swarm) {
    status.source = chain_swarm_source(db, *chain_swarm);
  }

  // The pool may come from the cached list while nothing resolves, so the counts can be above zero
  // next to a state such as RelayListExpired.
  auto pool = verified_pool_to_probe(db, settings, now);
  status.total_relays = pool.size();
  status.reachable_relays = uint64_t(std::count_if(
      pool.begin(), pool.end(), [&](const std::string& base) { return reachable.contains(base); }));

  using S = ConnectionState;
  // Configured relays give only these two states; neither the list nor the last sync changes them.
  if (!settings.relays.empty()) {
    status.state = status.reachable_relays > 0 ? S::UsingFallbackRelay : S::RelayUnavailable;
  } else if (resolved) {
    // The order decides: with 2 of 3 relays reachable and an unreachable registry the state is
    // UsingCachedRelayList, not Degraded. An empty pool also counts as no relay reachable.
    if (status.reachable_relays == 0) {
      status.state = S::RelayUnavailable;
    } else if (status.last_sync == SyncOutcome::RegistryUnreachable) {
      status.state = S::UsingCachedRelayList;
    } else if (status.reachable_relays < status.total_relays) {
      status.state = S::Degraded;
    } else {
      status.state = S::Connected;
    }
  } else if (status.list_expired) {
    // Expiry is tested before the last sync outcome, so an expired list is reported as such even
    // when the registry was also unreachable.
    status.state = S::RelayListExpired;
  } else if (status.last_sync == SyncOutcome::RegistryListRefused) {
    status.state = S::RegistryListRefused;
  } else if (status.last_sync == SyncOutcome::NoChainRelaysYet) {
    status.state = S::NoChainRelaysYet;
  } else if (status.last_sync == SyncOutcome::RegistryUnreachable) {
    status.state = S::RegistryUnavailable;
  } else {
    status.state = S::NoValidRelayList;
  }
  status.registry_refusal = registry_list_refusal(db);
  return status;
}

std::vector<std::string> swarm_for_transport(messenger_store::EncryptedDb& db,
                                             std::string_view mailbox,
                                             const RelaySettings& settings, int64_t now,
                                             bool onion) {
  if (!settings.relays.empty()) return settings.relays;
  // A result that is present is final; the later sources are not asked even if it yields no bases.
  if (auto members = routing::swarm_members_v2(db, mailbox, onion, now))
    return routing::bases_of(*members);
  if (auto bases = routing::rootless_chain_swarm_bases(db, mailbox, onion, now)) return *bases;
  if (settings.use_cached_list) {
    if (auto stored = routing::stored_relay_list_v2(db)) {
      // The stored list as it was at its expiry.
      if (auto members =
              routing::swarm_members_v2(db, mailbox, onion, std::min(now, stored->expires_at)))
        return routing::bases_of(*members);
    }
  }
  return {};
}

std::vector<std::string> swarm_for(messenger_store::EncryptedDb& db, std::string_view mailbox,
                                   const RelaySettings& settings, int64_t now) {
  return swarm_for_transport(db, mailbox, settings, now, settings.use_onion);
}

std::vector<std::string> verified_pool_to_probe(messenger_store::EncryptedDb& db,
                                                const RelaySettings& settings, int64_t now) {
  if (!settings.relays.empty()) return settings.relays;
  // A verified list ends the search even when all its bases are empty and the pool comes out
  // empty.
  if (auto verified = routing::verified_relay_list_v2_now(db, now))
    return probe_bases(*verified, settings.use_onion);
  if (!routing::trust_anchor_present(db)) {
    if (auto swarm = routing::stored_chain_swarm(db, now))
      return probe_bases(swarm->endpoints, settings.use_onion);
  }
  if (settings.use_cached_list) {
    if (auto stored = routing::stored_relay_list_v2(db))
      return probe_bases(stored->usable_endpoints(), settings.use_onion);
  }
  return {};
}

}  // namespace messenger_app::relay_coordinator
