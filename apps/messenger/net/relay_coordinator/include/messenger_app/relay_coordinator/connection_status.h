// The connection state shown to the user, decided from the profile's stored lists, the last
// sync outcome and the caller's reachability probe; and the relay bases that serve a mailbox or
// are to be probed. Reads only; functions on the caller's store handle and thread.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "messenger_app/relay_coordinator/relay_settings.h"
#include "messenger_app/relay_coordinator/sync_outcomes.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::relay_coordinator {

enum class ConnectionState : uint8_t {
  Connected,
  Degraded,
  RelayUnavailable,
  RegistryUnavailable,
  SyncingRelayList,  // never given by connection_status
  UsingCachedRelayList,
  UsingFallbackRelay,
  RelayListExpired,
  NoValidRelayList,
  NoChainRelaysYet,
  RegistryListRefused,
};
// The value name, e.g. "UsingCachedRelayList", as it is serialised.
std::string_view name(ConnectionState state);

struct ConnectionStatus {
  // From the stored version 2 list, whether or not it verifies now.
  std::optional<uint64_t> list_epoch;
  std::optional<int64_t> list_expires_at;
  std::optional<uint32_t> list_version;
  uint64_t reachable_relays = 0;  // probe-pool entries in the reachable set
  uint64_t total_relays = 0;      // entries of the probe pool
  bool list_expired = false;
  SwarmSource source = SwarmSource::None;
  ConnectionState state = ConnectionState::NoValidRelayList;
  std::optional<RegistryListRefusal> registry_refusal;
  SyncOutcome last_sync = SyncOutcome::NotConfigured;
  bool operator==(const ConnectionStatus&) const = default;
};

// `reachable`: the bases that answered the caller's probe.
ConnectionStatus connection_status(messenger_store::EncryptedDb& db, const RelaySettings& settings,
                                   int64_t now, const std::set<std::string>& reachable);

// The bases serving `mailbox`, possibly none: the configured relays, the verified list's
// swarm, the chain swarm, then (with use_cached_list) the stored list as it was at its expiry.
std::vector<std::string> swarm_for_transport(messenger_store::EncryptedDb& db,
                                             std::string_view mailbox,
                                             const RelaySettings& settings, int64_t now,
                                             bool onion);
std::vector<std::string> swarm_for(messenger_store::EncryptedDb& db, std::string_view mailbox,
                                   const RelaySettings& settings, int64_t now);

// The bases to probe, possibly none: the configured relays, the verified list, the chain swarm
// when no trust anchor is present, then (with use_cached_list) the stored list.
std::vector<std::string> verified_pool_to_probe(messenger_store::EncryptedDb& db,
                                                const RelaySettings& settings, int64_t now);

}  // namespace messenger_app::relay_coordinator
