// A gateway's roster snapshot and relay registry turned into roster members the client can
// trust: every member's leaf preimage rebuilt from the registry row that names it, each leaf and
// the roster root recomputed for the chain the caller is bound to, and the answers refused when
// anything they published does not survive that. The verified members then judge the
// placements of a roster v2 answer and the coinbase attestation of the roster. Pure functions
// over owned values; any thread.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "messenger_gateway_client/gateway_error.h"
#include "messenger_gateway_client/roster_registry.h"
#include "messenger_gateway_client/roster_snapshot.h"
#include "messenger_gateway_client/roster_v2.h"
#include "messenger_registration/roster.h"

namespace messenger_gateway_client {

// One record of each kind per member, in member order; no v2 records under leaf version 1.
struct RosterPreimages {
  std::vector<messenger_registration::roster::TrstMemberV1> members_v1;
  std::vector<messenger_registration::roster::TrstMemberV2> members_v2;
  bool operator==(const RosterPreimages&) const = default;
};

// Registry rows are matched to members by relay id, letter case ignored; rows no member names
// are not read. Malformed for a field of the wrong form, RosterMismatch (one fixed text each)
// for a registry that names a relay twice, a member without row or stake, a rebuilt leaf or
// root that differs from the published one. The first failure in member order is reported.
base::Result<RosterPreimages, GatewayError> roster_preimages_from_parts(
    const RosterSnapshot& snapshot, std::span<const RosterRegistryRow> rows,
    const messenger_registration::roster::Hash32& genesis,
    const messenger_registration::roster::RosterNetworks& networks =
        messenger_registration::roster::release_roster_networks());

class VerifiedRosterMembers {
 public:
  VerifiedRosterMembers(RosterSnapshot snapshot, RosterPreimages preimages,
                        const messenger_registration::roster::Hash32& genesis,
                        const messenger_registration::roster::RosterNetworks& networks);

  const RosterSnapshot& snapshot() const { return snapshot_; }
  const std::vector<messenger_registration::roster::TrstMemberV1>& members_v1() const {
    return preimages_.members_v1;
  }
  const std::vector<messenger_registration::roster::TrstMemberV2>& members_v2() const {
    return preimages_.members_v2;
  }
  const messenger_registration::roster::Hash32& genesis() const { return genesis_; }

  // Internal order; the root the preimages were verified against.
  messenger_registration::roster::Hash32 rebuilt_root() const;
  // Under leaf version 2 each member of the answer must be a committed relay at its committed
  // placement; under version 1 there is no committed placement and any answer passes.
  base::Result<void, GatewayError> check_placements(const roster_v2::RosterV2& answer) const;
  // The attestation covers exactly these members, at the leaf version of its height.
  base::Result<void, std::string_view> verify_attestation(
      const messenger_registration::roster::TrstAttestation& attestation) const;

  bool operator==(const VerifiedRosterMembers&) const = default;

 private:
  uint8_t leaf_version() const;

  RosterSnapshot snapshot_;
  RosterPreimages preimages_;
  messenger_registration::roster::Hash32 genesis_{};
  messenger_registration::roster::RosterNetworks networks_;
};

base::Result<VerifiedRosterMembers, GatewayError> roster_members_verified_from_parts(
    RosterSnapshot snapshot, const RosterRegistry& registry,
    const messenger_registration::roster::Hash32& genesis,
    const messenger_registration::roster::RosterNetworks& networks =
        messenger_registration::roster::release_roster_networks());

}  // namespace messenger_gateway_client
