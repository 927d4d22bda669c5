// What replication learns from the roster components: the last verified roster, the peer relays
// accepted from anchored descriptors, where the roster places each member and this relay's own
// identity. Handed in by start-up and read-only afterwards but for the cells of what replication
// and forwarding derived, each with its own mutex; the functions may be called from any thread. An
// unset function stands for "none known".
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "messenger_relay_client/tls_pin.h"

namespace messenger_relay_server {

// The operator, hosting provider and location a relay's descriptor names, which cap how many
// places of one mailbox's swarm one of them may hold.
struct PlacementDiversity {
  std::optional<std::string> operator_id;
  std::optional<std::string> provider_id;
  std::optional<std::string> geo;
};

struct AcceptedPeer {
  std::string identity_hex;
  std::string endpoint_url;
  std::optional<std::string> onion_endpoint_url;
  std::optional<messenger_relay_client::RelayTlsPin> pin;
  PlacementDiversity diversity;
};

// The pin a connection to the peer is held to. A peer whose descriptor names no TLS key (a
// plain-HTTP relay on this machine) has a pin of nothing, which would refuse every connection:
// it is reached without a pin, as a configured peer is (what goes to it is signed or sealed end
// to end).
inline std::optional<messenger_relay_client::RelayTlsPin> connection_pin(const AcceptedPeer& peer) {
  if (peer.pin && !peer.pin->current && !peer.pin->next) return std::nullopt;
  return peer.pin;
}

// Where the roster places its members, as clients place mailboxes over them: each member's
// placement id by its identity key in lower-case hex, and the network label that the placement
// hashes as the chain id.
struct RosterPlacements {
  std::string chain_id;
  std::unordered_map<std::string, std::array<uint8_t, 32>> by_identity_hex;
};

// What replication derives from one generation of the roster (the allowlist, the peers on it,
// the swarm candidates and each mailbox's targets once asked); replication defines it.
class ReplicaPlacement;
// The next hops the onion routes may forward to, of one generation of the accepted peers; the
// forwarding policy defines it.
class ForwardHops;

// What was derived at the last generation seen, shared by every copy of one roster.
template <class T>
struct GenerationCell {
  std::mutex mutex;
  std::optional<uint64_t> generation;                // mutex
  std::chrono::steady_clock::time_point derived_at;  // mutex
  bool deriving = false;                             // mutex
  // Whether the thread beside has not yet held what it derived: a derivation on a caller's
  // thread may end first and clear `deriving` meanwhile. mutex
  bool beside_running = false;
  std::shared_ptr<const T> held;                     // mutex
  // The derivation that runs beside the callers, if one ran; last, so that it ends before the
  // rest of the cell goes. mutex
  std::jthread beside;
};
using ReplicaPlacementCell = GenerationCell<ReplicaPlacement>;

struct ReplicaRoster {
  // The member identity keys of the last verified roster, in roster order.
  std::function<std::optional<std::vector<std::array<uint8_t, 32>>>()> verified_members;
  // Accepted peers in acceptance order.
  std::function<std::vector<AcceptedPeer>()> accepted_peers;
  // This relay's identity key in lower-case hex, once known.
  std::function<std::optional<std::string>()> own_identity_hex;
  // The placements of the roster last read; null before any.
  std::function<std::shared_ptr<const RosterPlacements>()> placements;
  // This relay's own operator, provider and location.
  PlacementDiversity own_diversity;
  // A count that moves whenever the members, the accepted peers or the placements may have
  // changed, so that what replication derives from them is derived once per change and not for
  // every envelope; unset, it is derived on every call.
  std::function<uint64_t()> generation;
  // How long what was derived stands once the generation moved on, and while another thread
  // derives it anew: a harvest that accepts peers in many small steps costs a derivation of the
  // whole roster at most this often, not at every envelope of every step.
  std::chrono::milliseconds rederive_after{1000};
  // Whether a derivation anew, once one is held, runs on a thread of its own while every caller
  // keeps the one held, so that the relay's answering threads never wait for a derivation of the
  // whole roster (hundreds of milliseconds at 100,000 members); off, the caller that finds it
  // due derives it.
  bool derive_beside_callers = false;
  std::shared_ptr<ReplicaPlacementCell> placement_cell = std::make_shared<ReplicaPlacementCell>();
  std::shared_ptr<GenerationCell<ForwardHops>> forward_cell =
      std::make_shared<GenerationCell<ForwardHops>>();
};

// What `cell` holds for the roster's current generation: `derive(roster, held)` (held: the
// value held, or null) makes it anew when the generation moved and the one held is older than
// the roster's rederive_after, or when `fits(held)` fails; while one thread derives it the
// others keep the one held. Where the roster derives beside its callers and a fitting value is
// held, the derivation runs on the cell's thread, over a copy of the roster's sources, and the
// caller keeps the one held too. A roster that counts no generation, or a missing cell, derives
// on every call.
template <class T, class Derive, class Fits>
std::shared_ptr<const T> derived_for_generation(const ReplicaRoster& roster,
                                                GenerationCell<T>* cell, Derive derive, Fits fits) {
  if (!roster.generation || !cell) return derive(roster, nullptr);
  const uint64_t generation = roster.generation();
  auto hold = [cell, generation](std::shared_ptr<const T> fresh, bool beside = false) {
    std::lock_guard lock(cell->mutex);
    if (beside) cell->beside_running = false;
    cell->generation = generation;
    cell->derived_at = std::chrono::steady_clock::now();
    cell->deriving = false;
    cell->held = std::move(fresh);
    return cell->held;
  };
  std::shared_ptr<const T> held;
  {
    std::lock_guard lock(cell->mutex);
    if (cell->held && fits(*cell->held)) {
      if (cell->generation == generation || cell->deriving ||
          std::chrono::steady_clock::now() - cell->derived_at < roster.rederive_after) {
        return cell->held;
      }
      if (roster.derive_beside_callers) {
        // A thread beside that has not held its value yet is still running: it is joined only
        // once it is past the mutex, so that joining it here cannot wait on this lock.
        if (cell->beside_running) return cell->held;
        cell->deriving = true;
        cell->beside_running = true;
        if (cell->beside.joinable()) cell->beside.join();
        ReplicaRoster sources = roster;
        sources.placement_cell = nullptr;
        sources.forward_cell = nullptr;
        cell->beside = std::jthread([sources = std::move(sources), held = cell->held, derive,
                                     hold]() { hold(derive(sources, held.get()), true); });
        return cell->held;
      }
    }
    held = cell->held;
    cell->deriving = true;
  }
  return hold(derive(roster, held.get()));
}

}  // namespace messenger_relay_server
