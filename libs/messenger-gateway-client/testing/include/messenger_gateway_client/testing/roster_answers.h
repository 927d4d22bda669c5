// The gateway's roster answers for a generated roster chain: the anchor answer naming its
// coinbase, the roster v2 answer listing its members, the roster snapshot and the relay registry
// they are rebuilt from, as records that a test may change in one place before writing them
// out. Linked by tests only; pure functions.
#pragma once

#include <cstdint>
#include <string>

#include "messenger_gateway_client/roster_anchor.h"
#include "messenger_gateway_client/roster_registry.h"
#include "messenger_gateway_client/roster_snapshot.h"
#include "messenger_gateway_client/roster_v2.h"
#include "messenger_registration/testing/roster_fixture.h"

namespace messenger_gateway_client::testing {

// Final from 60 confirmations, as the gateway would claim.
RawRosterAnchorResponse anchor_answer(const messenger_registration::testing::RosterChain& chain,
                                      int64_t confirmations);

// The chain's v2 members with node-reported placements, stakes of 1000 × (index + 1) atoms,
// their leaves, service key hashes and TREP records (a member without a descriptor has none;
// an anchored relay's record names its next TLS key).
roster_v2::RawRosterV2 roster_v2_answer(const messenger_registration::testing::RosterChain& chain);

// The snapshot at the chain's height: the members' leaves of the chain's version, both roots and
// the anchor of anchor_answer at 60 confirmations.
RawRosterSnapshot snapshot_answer(const messenger_registration::testing::RosterChain& chain);

// One row per member in member order, with payout address "tav1payout" and the member's
// position: status "ACTIVE" unless inactive, the stake, keys and heights of its v1 record, and
// under version 2 its registration, service key hash and TREP preimage (none without address).
RosterRegistry registry_answer(const messenger_registration::testing::RosterChain& chain);

std::string to_json(const RawRosterAnchorResponse& answer);
std::string to_json(const roster_v2::RawRosterV2& answer);
std::string to_json(const RawRosterSnapshot& answer);
std::string to_json(const RosterRegistry& answer);

}  // namespace messenger_gateway_client::testing
