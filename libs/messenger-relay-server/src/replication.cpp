// Signing and checking replication requests, the allowlist, the targets of a run and its start.
#include "messenger_relay_server/replication.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>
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

// Used when the setting is missing, is not a number or is zero.
constexpr uint64_t kDefaultInflight = 128;
// Copies sent to peers, not counting the one this relay holds; it equals a replication factor of
// 3.
constexpr uint64_t kDefaultCopies = 2;

// Comma-separated pieces, trimmed, the empty ones dropped.
std::vector<std::string> comma_list(const char* name) {
  std::vector<std::string> pieces;
  auto value = env_text(name);
  if (!value) return pieces;
  // A view into value, which therefore has to live as long as the loop; the pieces are copied out.
  // The text "a, ,b" gives "a" and "b".
  std::string_view rest = *value;
  while (true) {
    size_t comma = rest.find(',');
    // With no comma left, substr(0, npos) takes the whole rest as the last piece.
    std::string_view piece = trim(rest.substr(0, comma));
    if (!piece.empty()) pieces.emplace_back(piece);
    if (comma == std::string_view::npos) return pieces;
    rest.remove_prefix(comma + 1);
  }
}

}  // namespace

// Every field but sig is filled in before canonical_bytes is taken, and sig comes last. The label,
// version and purpose must stay the same as in verify_replicate_sig, or peers will refuse the
// copies.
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

// The two sizes are checked first because the fixed-size spans below require exactly that many
// bytes; a shorter field would be read past its end. A wrong size, an unusable key and a bad
// signature all just give false.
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

// The result lies between 1 and kMaxReplicationInflight, given the default is within that cap: "0"
// gives 128, and a number above the cap is cut down to it.
uint64_t replication_max_inflight() {
  auto value = env_text("TAVRIN_RELAY_REPLICATION_MAX_INFLIGHT");
  auto count = value ? parse_decimal(*value) : std::nullopt;
  if (!count || *count == 0) return kDefaultInflight;
  return std::min(*count, kMaxReplicationInflight);
}

namespace {

// The mailboxes whose swarm a placement remembers; past them it starts afresh, so that a relay
// serving many mailboxes keeps a bounded table and the busy ones are placed again at once.
constexpr size_t kRememberedSwarms = 32768;

std::vector<std::string> configured_allowlist() {
  std::vector<std::string> allowed;
  for (auto& piece : comma_list("TAVRIN_RELAY_REPLICA_ALLOWLIST")) {
    // Lower-cased because the list is compared as plain strings with the output of hex_lower.
    allowed.push_back(base::ascii_lower(std::move(piece)));
  }
  return allowed;
}

std::vector<ReplicaTarget> configured_peers() {
  std::vector<ReplicaTarget> targets;
  for (auto& base : comma_list("TAVRIN_RELAY_REPLICA_PEERS")) {
    // Configured peers are known by address alone, so they carry no TLS pin.
    targets.push_back({std::move(base), std::nullopt});
  }
  return targets;
}

messenger_registration::relays::RelayEndpoint placed(const std::string& identity_hex,
                                                     const std::array<uint8_t, 32>& placement,
                                                     const PlacementDiversity& diversity) {
  messenger_registration::relays::RelayEndpoint endpoint;
  // An identity that is not valid hex leaves relay_pubkey as it was, and the endpoint is still
  // returned.
  if (auto key = base::from_hex(identity_hex)) endpoint.relay_pubkey = std::move(key).value();
  endpoint.placement_id = placement;
  endpoint.operator_id = diversity.operator_id;
  endpoint.provider_id = diversity.provider_id;
  endpoint.geo = diversity.geo;
  return endpoint;
}

}  // namespace

// What every envelope's targets are chosen from, derived from one generation of the roster: the
// allowlist, the allowed accepted peers that have an endpoint (in acceptance order) and, once
// this relay's own placement is known, the swarm candidates placed as a client places them, this
// relay first. The swarm of each mailbox is worked out on its first envelope and remembered.
class ReplicaPlacement {
 public:
  explicit ReplicaPlacement(const ReplicaRoster& roster)
      : own_(roster.own_identity_hex ? roster.own_identity_hex() : std::nullopt) {
    // A member list that is present but empty counts as an answer: it allows nobody and does not
    // fall back to the configured list.
    if (auto members = roster.verified_members ? roster.verified_members() : std::nullopt) {
      allowlist_.reserve(members->size());
      for (const auto& member : *members) {
        std::string hex = hex_lower(member);
        // This relay is left out of the member list, so it does not admit copies signed with its
        // own key on that ground.
        if (own_ && hex == *own_) continue;
        allowlist_.push_back(std::move(hex));
      }
    } else {
      allowlist_ = configured_allowlist();
    }
    // The same names again as a set, since allows is asked for each incoming copy.
    allowed_.insert(allowlist_.begin(), allowlist_.end());

    std::vector<AcceptedPeer> peers;
    // With nobody allowed no peer could pass the filter, so the roster is not asked.
    if (!allowlist_.empty() && roster.accepted_peers) {
      for (auto& peer : roster.accepted_peers()) {
        if (peer.endpoint_url.empty() || !allowed_.contains(peer.identity_hex)) continue;
        peers.push_back(std::move(peer));
      }
    }
    for (const auto& peer : peers) {
      // Entry i here belongs to peers[i]. place stores positions in peers as indices into
      // peer_targets_, so no peer may be skipped in this loop.
      peer_targets_.push_back({peer.endpoint_url, connection_pin(peer)});
    }
    place(roster, peers);
  }

  const std::optional<std::string>& own() const { return own_; }
  const std::vector<std::string>& allowlist() const { return allowlist_; }
  bool allows(const std::string& identity_hex) const { return allowed_.contains(identity_hex); }

  // The allowed accepted peers, else the configured ones.
  std::vector<ReplicaTarget> targets() const {
    // The configured peers are read from the environment on each call and are not part of the
    // cached placement.
    return peer_targets_.empty() ? configured_peers() : peer_targets_;
  }
  size_t target_count() const {
    return peer_targets_.empty() ? configured_peers().size() : peer_targets_.size();
  }

  // Falls back in steps: the configured peers when no accepted peer is usable, all usable peers
  // while this relay has no placement of its own, and otherwise the mailbox's swarm. A swarm that
  // holds only this relay gives an empty list, and so no copies.
  std::vector<ReplicaTarget> targets_for(std::string_view mailbox) const {
    if (peer_targets_.empty()) return configured_peers();
    if (!placed_) return peer_targets_;
    std::vector<ReplicaTarget> targets;
    for (uint32_t peer : swarm_of(mailbox)) targets.push_back(peer_targets_[peer]);
    return targets;
  }

  // Takes the swarms `older` remembered when it places every mailbox as this one does.
  void keep_swarms_of(const ReplicaPlacement& older) {
    // Remembered swarms are indices into peer_targets_ and depend on the candidates and the chain
    // id. If any of these differ, an old index could point to another peer, so nothing is taken
    // over.
    if (placed_ != older.placed_ || chain_id_ != older.chain_id_ ||
        peer_targets_ != older.peer_targets_ || peer_of_ != older.peer_of_ ||
        candidates_ != older.candidates_) {
      return;
    }
    // Other threads may still be using the older placement, hence its lock. This one is not shared
    // yet when placement_of calls this, so its own table needs none.
    std::lock_guard lock(older.mutex_);
    swarms_ = older.swarms_;
  }

 private:
  // Marks this relay in peer_of_, where the other values are indices of peer_targets_.
  static constexpr uint32_t kThisRelay = UINT32_MAX;

  void place(const ReplicaRoster& roster, const std::vector<AcceptedPeer>& peers) {
    auto placements = roster.placements ? roster.placements() : nullptr;
    // Each early return leaves placed_ false, which makes targets_for offer every usable peer
    // instead of a swarm.
    if (peers.empty() || !placements || !own_) return;
    auto own_place = placements->by_identity_hex.find(*own_);
    if (own_place == placements->by_identity_hex.end()) return;
    placed_ = true;
    chain_id_ = placements->chain_id;
    candidates_.push_back(placed(*own_, own_place->second, roster.own_diversity));
    peer_of_.push_back(kThisRelay);
    for (size_t i = 0; i < peers.size(); ++i) {
      auto place = placements->by_identity_hex.find(peers[i].identity_hex);
      // Peers without a placement are skipped, so candidate positions and peer indices drift
      // apart. With peers 0, 1 and 2 where 1 has no placement, peer_of_ becomes kThisRelay, 0, 2.
      if (place == placements->by_identity_hex.end()) continue;
      candidates_.push_back(placed(peers[i].identity_hex, place->second, peers[i].diversity));
      peer_of_.push_back(uint32_t(i));
    }
  }

  // The peers of the mailbox's swarm, in swarm order, as indices of peer_targets_.
  std::vector<uint32_t> swarm_of(std::string_view mailbox) const {
    const std::string key(mailbox);
    {
      // The lock is not held while the swarm is scored. Two threads may work out the same mailbox
      // at once; they reach the same swarm, and emplace keeps the first.
      std::lock_guard lock(mutex_);
      if (auto known = swarms_.find(key); known != swarms_.end()) return known->second;
    }
    std::vector<uint32_t> swarm;
    for (const auto* member : messenger_registration::swarm::swarm_for_mailbox_scored_by(
             candidates_, mailbox, chain_id_, true)) {
      // The swarm's members are pointers into candidates_, so the subtraction gives the position
      // to look up in peer_of_. This needs candidates_ to stay unchanged after construction.
      if (uint32_t peer = peer_of_[size_t(member - candidates_.data())]; peer != kThisRelay) {
        swarm.push_back(peer);
      }
    }
    std::lock_guard lock(mutex_);
    // The whole table is dropped at the limit, not just its oldest entries, so no order of use has
    // to be tracked.
    if (swarms_.size() >= kRememberedSwarms) swarms_.clear();
    swarms_.emplace(key, swarm);
    return swarm;
  }

  std::optional<std::string> own_;
  std::vector<std::string> allowlist_;
  std::unordered_set<std::string> allowed_;
  std::vector<ReplicaTarget> peer_targets_;
  bool placed_ = false;
  std::string chain_id_;
  std::vector<messenger_registration::relays::RelayEndpoint> candidates_;
  std::vector<uint32_t> peer_of_;  // beside candidates_: the peer, or kThisRelay
  // Guards swarms_, the one part that still changes after the placement is shared as const.
  mutable std::mutex mutex_;
  mutable std::unordered_map<std::string, std::vector<uint32_t>> swarms_;  // mutex_
};

namespace {

// The placement of the roster's current generation, derived at most once per generation (see
// derived_for_generation), keeping the swarms the one before remembered where they still hold.
std::shared_ptr<const ReplicaPlacement> placement_of(const ReplicaRoster& roster) {
  // Read afresh on each call, so that a held placement can be compared with this relay's present
  // identity as well as by generation.
  const auto own = roster.own_identity_hex ? roster.own_identity_hex() : std::nullopt;
  return derived_for_generation(
      roster, roster.placement_cell.get(),
      [](const ReplicaRoster& sources, const ReplicaPlacement* held) {
        auto fresh = std::make_shared<ReplicaPlacement>(sources);
        if (held) fresh->keep_swarms_of(*held);
        return std::shared_ptr<const ReplicaPlacement>(std::move(fresh));
      },
      [&](const ReplicaPlacement& held) { return held.own() == own; });
}

}  // namespace

std::vector<std::string> replica_allowlist(const ReplicaRoster& roster) {
  return placement_of(roster)->allowlist();
}

// The match is exact, so identity_hex must be in lower case.
bool replica_allowed(const ReplicaRoster& roster, const std::string& identity_hex) {
  return placement_of(roster)->allows(identity_hex);
}

std::vector<ReplicaTarget> replica_targets(const ReplicaRoster& roster) {
  return placement_of(roster)->targets();
}

size_t replica_target_count(const ReplicaRoster& roster) {
  return placement_of(roster)->target_count();
}

std::vector<ReplicaTarget> replica_targets_for(const ReplicaRoster& roster,
                                               std::string_view mailbox) {
  return placement_of(roster)->targets_for(mailbox);
}

// The factor counts the copy this relay keeps: 3 means two peers, 1 means none, and 0 or an
// unreadable value means the default of two. The result never exceeds the candidates, so a factor
// of 5 with three of them gives 3.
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
  // Leaves before signing, so an envelope with nowhere to go costs no signature.
  if (copies == 0) return;
  ReplicateRequest request = signed_replicate(envelope, expires_at_hint, key);
  start_replication_run(std::move(targets), std::move(request),
                        env_text("TAVRIN_RELAY_ONION_PROXY"), copies, replication_budget());
}

}  // namespace messenger_relay_server
