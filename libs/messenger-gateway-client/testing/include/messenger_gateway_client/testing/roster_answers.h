// The gateway's roster answers for a generated roster chain: the anchor answer naming its
// coinbase, the roster v2 answer listing its members, the roster snapshot and the relay registry
// they are rebuilt from, and the epoch-boundary answer that carries all of them, as records that a
// test may change in one place before writing them out. Linked by tests only; pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "messenger_gateway_client/gateway_error.h"
#include "messenger_gateway_client/roster_anchor.h"
#include "messenger_gateway_client/roster_boundary.h"
#include "messenger_gateway_client/roster_registry.h"
#include "messenger_gateway_client/roster_snapshot.h"
#include "messenger_gateway_client/roster_v2.h"
#include "messenger_registration/testing/roster_fixture.h"

namespace messenger_gateway_client::testing {

// What the roster readers answer for a malformed or a disagreeing answer, and the two chain
// shapes the roster tests walk: version 1 below the test chain's threshold height (its snapshot
// at 500), version 2 at it.
inline const GatewayError kMalformed(GatewayError::Kind::Malformed);
inline GatewayError mismatch(std::string_view text) { return GatewayError::roster_mismatch(text); }
inline const messenger_registration::testing::RosterChainShape kV1{.version = 1,
                                                                   .snapshot_height = 500};
inline const messenger_registration::testing::RosterChainShape kV2{};

// Final from 60 confirmations, as the gateway would claim.
RawRosterAnchorResponse anchor_answer(const messenger_registration::testing::RosterChain& chain,
                                      int64_t confirmations);

// The chain's v2 members with node-reported placements, stakes of 1000 × (index + 1) atoms,
// their leaves, service key hashes and TREP records (a member without a descriptor has none;
// an anchored relay's record names its next TLS key).
roster_v2::RawRosterV2 roster_v2_answer(const messenger_registration::testing::RosterChain& chain);

// A roster v2 answer at `tip` whose members are the descriptors' relays, in order, each with a
// node-reported placement and a TREP record anchoring that descriptor (valid through its own
// validity height): for a relay whose roster the test proves by other means.
roster_v2::RawRosterV2 roster_v2_anchoring(
    const std::vector<messenger_registration::descriptor::SignedRelayDescriptor>& descriptors,
    int64_t tip);

// The "/network/roster/descriptors" answer: each descriptor under its relay's key hex.
std::string descriptors_answer(
    const std::vector<messenger_registration::descriptor::SignedRelayDescriptor>& descriptors);

// The snapshot at the chain's height: the members' leaves of the chain's version, both roots and
// the anchor of anchor_answer at 60 confirmations.
RawRosterSnapshot snapshot_answer(const messenger_registration::testing::RosterChain& chain);

// One row per member in member order, with payout address "tav1payout" and the member's
// position: status "ACTIVE" unless inactive, the stake, keys and heights of its v1 record, and
// under version 2 its registration, service key hash and TREP preimage (none without address).
RosterRegistry registry_answer(const messenger_registration::testing::RosterChain& chain);

// A member object of the boundary answer, written so that both readings find their fields: the
// row's own trep is not written, `trep` stands for both.
struct BoundaryMemberOnWire {
  static constexpr std::string_view kJsonName = "BoundaryMemberOnWire";
  RosterRegistryRow row;
  std::optional<std::string> placement_id;
  std::optional<roster_boundary::RawBoundaryTrep> trep;

  template <class V>
  void fields(V& v) {
    row.entry.fields(v);
    v("last_heartbeat_height", row.last_heartbeat_height);
    v("registration_txid", row.registration_txid);
    v("registration_block_hash", row.registration_block_hash);
    v("service_key_hash", row.service_key_hash);
    v("placement_id", placement_id);
    v("trep", trep);
  }
};
using BoundaryAnswer = roster_boundary::BoundaryBodyOf<BoundaryMemberOnWire>;

// The boundary at the chain's height, 60 blocks deep (tip at height + 59), selected by
// "latest": the registry rows, the placements and TREP records of the v2 answer, the leaves of
// the snapshot, the anchor and payload of the anchor answer.
BoundaryAnswer boundary_answer(const messenger_registration::testing::RosterChain& chain);

std::string to_json(const RawRosterAnchorResponse& answer);
std::string to_json(const roster_v2::RawRosterV2& answer);
std::string to_json(const RawRosterSnapshot& answer);
std::string to_json(const RosterRegistry& answer);
std::string to_json(const BoundaryAnswer& answer);

}  // namespace messenger_gateway_client::testing
