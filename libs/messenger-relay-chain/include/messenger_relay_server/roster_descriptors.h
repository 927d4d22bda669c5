// The signed descriptors of the other roster relays that this relay has accepted under their
// on-chain anchors: the cache (one store row per relay) and the per-relay sequence floors in the
// store, the acceptance of one harvested descriptor, the process-wide list of accepted peers
// (under its own read-write lock, copied in and out) and the roster's placements of its members
// (replaced whole by each pass), the TLS pin of a peer by its base URL, and the list published
// at GET /v1/roster/descriptors. Functions that take the store run under the store lock their
// caller holds (or on a read connection, where they only read); the peer list and the
// placements may be read and written from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_registration/descriptor.h"
#include "messenger_relay_client/tls_pin.h"
#include "messenger_relay_server/relay_services.h"
#include "messenger_relay_server/replica_roster.h"
#include "messenger_relay_store/peer_descriptors.h"
#include "messenger_relay_store/relay_store.h"

namespace messenger_relay_server::roster_descriptors {

using messenger_registration::descriptor::DescriptorAnchor;
using messenger_registration::descriptor::DescriptorError;
using messenger_registration::descriptor::SignedRelayDescriptor;
using messenger_relay_store::RelayStore;

inline constexpr std::string_view kFloorKeyPrefix = "roster_descriptor_seq_floor_v1:";

// Why one descriptor was not accepted.
struct DescriptorRefusal {
  enum class Kind : uint8_t {
    Unparsable,
    NoAnchor,
    Descriptor,  // error
    StaleSeq,    // held, offered
    Store,       // text
  };
  Kind kind;
  std::optional<DescriptorError> error;
  uint64_t held = 0;
  uint64_t offered = 0;
  std::string text;

  static DescriptorRefusal store(std::string text) {
    return {Kind::Store, std::nullopt, 0, 0, std::move(text)};
  }
  static DescriptorRefusal stale(uint64_t held, uint64_t offered) {
    return {Kind::StaleSeq, std::nullopt, held, offered, {}};
  }
  bool operator==(const DescriptorRefusal&) const = default;
};

std::string display(const DescriptorRefusal& refusal);

// Two lower-case hex digits per byte.
std::string hex(base::ByteView bytes);

// The store row of a descriptor: its key, seq, validity and JSON text.
messenger_relay_store::PeerDescriptorRow cache_row(const SignedRelayDescriptor& descriptor);

// The cache in its stored order; a row that does not read is left out, a store that cannot be
// read gives none.
std::vector<SignedRelayDescriptor> cached_descriptors(RelayStore& store);
// The greater of the stored floor and the highest cached seq of the relay.
base::Result<std::optional<uint64_t>, DescriptorRefusal> descriptor_floor(RelayStore& store,
                                                                          base::ByteView key);
// Writes the floor as it is given; the caller sees that it does not lower it.
base::Result<void, DescriptorRefusal> save_floor(RelayStore& store, base::ByteView key,
                                                 uint64_t seq);

// Checks the descriptor against the first anchor with its key at `height`, refuses a seq below
// the floor (or equal to it while one is cached), then writes the floor, the cache and the
// accepted peer, in that order.
base::Result<void, DescriptorRefusal> accept_descriptor(
    RelayStore& store, const SignedRelayDescriptor& descriptor,
    const std::vector<DescriptorAnchor>& anchors, uint32_t height);

// Replaces the accepted peer of the descriptor's relay.
void note_accepted(const SignedRelayDescriptor& descriptor);
// Drops the accepted peers with these key hexes.
void forget_accepted(const std::vector<std::string>& key_hexes);
// A copy of the accepted peers in acceptance order.
std::vector<AcceptedPeer> accepted_peers();
// Replaces the roster's placements: each member's placement id, hashed with the network label
// that clients name `chain_id` by (the id itself when it names no network).
void note_placements(
    std::string_view chain_id,
    const std::vector<std::pair<std::array<uint8_t, 32>,
                                messenger_registration::relays::PlacementId>>& placements);
// The placements last noted; null before any.
std::shared_ptr<const RosterPlacements> placements();
// A count that moves with every change of the accepted peers or the placements.
uint64_t peer_generation();
// The pin of the first accepted peer whose https base equals `url`, trailing "/" ignored.
std::optional<messenger_relay_client::RelayTlsPin> pin_for_url(std::string_view url);

// `own` first, then the cached descriptors of verified roster members not expired at the tip,
// one per relay, each as the JSON text it was cached in.
std::vector<std::string> published(const std::optional<SignedRelayDescriptor>& own,
                                   RelayStore& store, std::optional<uint32_t> tip);

// The descriptor routes' source: the relay's anchored or latest descriptor with the settings of
// the environment and the store's size cap, and the published list.
std::shared_ptr<const DescriptorSource> descriptor_source();

}  // namespace messenger_relay_server::roster_descriptors
