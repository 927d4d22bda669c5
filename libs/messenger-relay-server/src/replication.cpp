// Signing and checking replication requests, the allowlist, the targets of a run and its start.
#include "messenger_relay_server/replication.h"

#include <algorithm>
#include <iterator>
#include <span>
#include <unordered_set>

#include "base/bytes.h"
#include "base/encoding.h"
#include "base/utf8.h"
#include "messenger_registration/swarm.h"
#include "messenger_relay_server/env.h"
#include "messenger_relay_server/replication_run.h"

namespace messenger_relay_server {

namespace {

namespace sig = core_crypto::signatures;
using sig::kRelayReplicateRequest;

constexpr uint64_t kDefaultInflight = 128;
constexpr uint64_t kDefaultCopies = 2;

// Comma-separated pieces, trimmed, the empty ones dropped.
std::vector<std::string> comma_list(const char* name) {
  std::vector<std::string> pieces;
  auto value = env_text(name);
  if (!value) return pieces;
  std::string_view rest = *value;
  while (true) {
    size_t comma = rest.find(',');
    std::string_view piece = trim(rest.substr(0, comma));
    if (!piece.empty()) pieces.emplace_back(piece);
    if (comma == std::string_view::npos) return pieces;
    rest.remove_prefix(comma + 1);
  }
}

}  // namespace

ReplicateRequest signed_replicate(const messenger_relay_protocol::Envelope& envelope,
                                  uint64_t expires_at_hint, const sig::KeyPair& key) {
  ReplicateRequest request;
  request.envelope = envelope;
  request.expires_at_hint = int64_t(expires_at_hint);
  const auto& public_key = key.public_key_bytes();
  request.peer_pubkey.assign(public_key.begin(), public_key.end());
  auto signature = key.sign(base::as_bytes(kRelayReplicateRequest.label), sig::kVersion,
                            kRelayReplicateRequest.purpose, request.canonical_bytes());
  request.sig.assign(signature.to_bytes().begin(), signature.to_bytes().end());
  return request;
}

bool verify_replicate_sig(const ReplicateRequest& request) {
  if (request.peer_pubkey.size() != sig::kPublicKeySize) return false;
  if (request.sig.size() != sig::kSignatureSize) return false;
  auto key = sig::PublicKey::from_bytes(std::span<const uint8_t, sig::kPublicKeySize>(
      request.peer_pubkey.data(), sig::kPublicKeySize));
  if (!key) return false;
  auto signature = sig::Signature::from_bytes(
      std::span<const uint8_t, sig::kSignatureSize>(request.sig.data(), sig::kSignatureSize));
  return key
      ->verify(base::as_bytes(kRelayReplicateRequest.label), sig::kVersion,
               kRelayReplicateRequest.purpose, request.canonical_bytes(), signature)
      .has_value();
}

std::vector<std::string> replica_allowlist(const ReplicaRoster& roster) {
  auto members = roster.verified_members ? roster.verified_members() : std::nullopt;
  std::vector<std::string> allowed;
  if (members) {
    auto own = roster.own_identity_hex ? roster.own_identity_hex() : std::nullopt;
    for (const auto& member : *members) {
      std::string hex = hex_lower(member);
      if (own && hex == *own) continue;
      allowed.push_back(std::move(hex));
    }
    return allowed;
  }
  for (auto& piece : comma_list("TAVRIN_RELAY_REPLICA_ALLOWLIST")) {
    allowed.push_back(base::ascii_lower(std::move(piece)));
  }
  return allowed;
}

uint64_t replication_max_inflight() {
  auto value = env_text("TAVRIN_RELAY_REPLICATION_MAX_INFLIGHT");
  auto count = value ? parse_decimal(*value) : std::nullopt;
  if (!count || *count == 0) return kDefaultInflight;
  return std::min(*count, kMaxReplicationInflight);
}

namespace {

// The accepted peers on the allowlist that have an endpoint, in acceptance order.
std::vector<AcceptedPeer> allowed_peers(const ReplicaRoster& roster) {
  std::vector<AcceptedPeer> peers;
  std::vector<std::string> listed = replica_allowlist(roster);
  if (listed.empty() || !roster.accepted_peers) return peers;
  // A set, as a roster of thousands would make a walk of the list per peer cost millions of
  // comparisons on every admitted envelope.
  const std::unordered_set<std::string> allowed(std::make_move_iterator(listed.begin()),
                                                std::make_move_iterator(listed.end()));
  for (auto& peer : roster.accepted_peers()) {
    if (peer.endpoint_url.empty() || !allowed.contains(peer.identity_hex)) continue;
    peers.push_back(std::move(peer));
  }
  return peers;
}

ReplicaTarget target_of(const AcceptedPeer& peer) {
  return {peer.endpoint_url, connection_pin(peer)};
}

std::vector<ReplicaTarget> targets_of(const std::vector<AcceptedPeer>& peers) {
  std::vector<ReplicaTarget> targets;
  for (const auto& peer : peers) targets.push_back(target_of(peer));
  return targets;
}

std::vector<ReplicaTarget> configured_peers() {
  std::vector<ReplicaTarget> targets;
  for (auto& base : comma_list("TAVRIN_RELAY_REPLICA_PEERS")) {
    targets.push_back({std::move(base), std::nullopt});
  }
  return targets;
}

messenger_registration::relays::RelayEndpoint placed(const std::string& identity_hex,
                                                     const std::array<uint8_t, 32>& placement,
                                                     const PlacementDiversity& diversity) {
  messenger_registration::relays::RelayEndpoint endpoint;
  if (auto key = base::from_hex(identity_hex)) endpoint.relay_pubkey = std::move(key).value();
  endpoint.placement_id = placement;
  endpoint.operator_id = diversity.operator_id;
  endpoint.provider_id = diversity.provider_id;
  endpoint.geo = diversity.geo;
  return endpoint;
}

// The peers of `mailbox`'s swarm, placed as a client places it over this relay and the peers,
// in swarm order; nothing while this relay's own placement is not known.
std::optional<std::vector<ReplicaTarget>> swarm_peers(const ReplicaRoster& roster,
                                                      const std::vector<AcceptedPeer>& peers,
                                                      std::string_view mailbox) {
  auto placements = roster.placements ? roster.placements() : nullptr;
  auto own = roster.own_identity_hex ? roster.own_identity_hex() : std::nullopt;
  if (!placements || !own) return std::nullopt;
  auto own_place = placements->by_identity_hex.find(*own);
  if (own_place == placements->by_identity_hex.end()) return std::nullopt;

  std::vector<messenger_registration::relays::RelayEndpoint> candidates;
  std::vector<const AcceptedPeer*> peer_of;  // beside candidates; null for this relay
  candidates.push_back(placed(*own, own_place->second, roster.own_diversity));
  peer_of.push_back(nullptr);
  for (const auto& peer : peers) {
    auto place = placements->by_identity_hex.find(peer.identity_hex);
    if (place == placements->by_identity_hex.end()) continue;
    candidates.push_back(placed(peer.identity_hex, place->second, peer.diversity));
    peer_of.push_back(&peer);
  }
  std::vector<ReplicaTarget> targets;
  for (const auto* member : messenger_registration::swarm::swarm_for_mailbox_scored_by(
           candidates, mailbox, placements->chain_id, true)) {
    if (const AcceptedPeer* peer = peer_of[size_t(member - candidates.data())]) {
      targets.push_back(target_of(*peer));
    }
  }
  return targets;
}

}  // namespace

std::vector<ReplicaTarget> replica_targets(const ReplicaRoster& roster) {
  std::vector<ReplicaTarget> targets = targets_of(allowed_peers(roster));
  if (!targets.empty()) return targets;
  return configured_peers();
}

std::vector<ReplicaTarget> replica_targets_for(const ReplicaRoster& roster,
                                               std::string_view mailbox) {
  std::vector<AcceptedPeer> peers = allowed_peers(roster);
  if (peers.empty()) return configured_peers();
  if (auto swarm = swarm_peers(roster, peers, mailbox)) return std::move(swarm).value();
  return targets_of(peers);
}

uint64_t replication_copies(size_t candidates) {
  auto value = env_text("TAVRIN_RELAY_REPLICATION_FACTOR");
  auto factor = value ? parse_decimal(*value, UINT32_MAX) : std::nullopt;
  uint64_t copies = factor && *factor >= 1 ? *factor - 1 : kDefaultCopies;
  return std::min<uint64_t>(copies, candidates);
}

void spawn_replication(const messenger_relay_protocol::Envelope& envelope, uint64_t expires_at_hint,
                       const sig::KeyPair& key, const ReplicaRoster& roster) {
  std::vector<ReplicaTarget> targets =
      replica_targets_for(roster, envelope.header.recipient_mailbox);
  uint64_t copies = replication_copies(targets.size());
  if (copies == 0) return;
  ReplicateRequest request = signed_replicate(envelope, expires_at_hint, key);
  start_replication_run(std::move(targets), std::move(request),
                        env_text("TAVRIN_RELAY_ONION_PROXY"), copies, replication_budget());
}

}  // namespace messenger_relay_server
