// Replication of newly accepted envelopes to peer relays: the signed request, the allowlist of
// relays whose copies are accepted, the choice of targets and the start of a run. A run's
// workers and its supervisor are detached threads bounded by the process-wide budget; nothing
// here waits on the network. Free functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core_crypto/signatures.h"
#include "messenger_relay_client/tls_pin.h"
#include "messenger_relay_protocol/envelope.h"
#include "messenger_relay_protocol/replicate.h"
#include "messenger_relay_server/replica_roster.h"

namespace messenger_relay_server {

using messenger_relay_protocol::ReplicateRequest;

// The request for `envelope` with this relay's public key and its signature over the
// canonical bytes.
ReplicateRequest signed_replicate(const messenger_relay_protocol::Envelope& envelope,
                                  uint64_t expires_at_hint,
                                  const core_crypto::signatures::KeyPair& key);

// True only for a 32-byte valid public key, a 64-byte signature and a signature that holds
// over the canonical bytes.
bool verify_replicate_sig(const ReplicateRequest& request);

// Lower-case hex identity keys whose copies this relay accepts: the verified roster's members
// but this relay, else TAVRIN_RELAY_REPLICA_ALLOWLIST.
std::vector<std::string> replica_allowlist(const ReplicaRoster& roster);
// Whether `identity_hex` (lower case) is on that allowlist.
bool replica_allowed(const ReplicaRoster& roster, const std::string& identity_hex);

// The largest budget the relay accepts; a larger setting is cut to it, as each permit is a
// thread.
inline constexpr uint64_t kMaxReplicationInflight = 4096;

// TAVRIN_RELAY_REPLICATION_MAX_INFLIGHT, 128 when unset, unreadable or 0.
uint64_t replication_max_inflight();

struct ReplicaTarget {
  std::string base_url;
  std::optional<messenger_relay_client::RelayTlsPin> pin;
  bool operator==(const ReplicaTarget&) const = default;
};

// Accepted peers on the allowlist in acceptance order, else the base URLs of
// TAVRIN_RELAY_REPLICA_PEERS.
std::vector<ReplicaTarget> replica_targets(const ReplicaRoster& roster);
// How many those are.
size_t replica_target_count(const ReplicaRoster& roster);

// The targets of a copy for `mailbox`: where the roster's placements are known (this relay's
// among them), the other members of the mailbox's swarm placed over this relay and the allowed
// accepted peers that have a placement, in swarm order, so that each copy lands where the
// mailbox's owner polls; otherwise replica_targets. What this is chosen from is derived once per
// generation of the roster and each mailbox's swarm is remembered, so that an envelope costs a
// look-up and not a walk of the roster.
std::vector<ReplicaTarget> replica_targets_for(const ReplicaRoster& roster,
                                               std::string_view mailbox);

// TAVRIN_RELAY_REPLICATION_FACTOR N >= 1 gives N - 1 copies, otherwise 2; never more than
// there are candidates.
uint64_t replication_copies(size_t candidates);

// Starts one run for a newly accepted envelope, or nothing when no copy is wanted.
void spawn_replication(const messenger_relay_protocol::Envelope& envelope, uint64_t expires_at_hint,
                       const core_crypto::signatures::KeyPair& key, const ReplicaRoster& roster);

}  // namespace messenger_relay_server
