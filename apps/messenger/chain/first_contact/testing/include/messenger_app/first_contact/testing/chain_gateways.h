// Loopback chain gateways for the chain-first tests: a generated header chain from a genesis of
// its own to height 10,150 whose blocks hold the coinbases of several generated rosters (each at
// the block after its snapshot) and of two tips, one inside the closed test network's
// unanchored window and one past it; and FakeGateways that serve a roster by one of the routes
// the handshake knows, the inclusion proofs and header pages of every such block, the tips'
// "/block" answers and their server information. Test helpers; single-threaded set-up.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "messenger_app/first_contact/chain_hex.h"
#include "messenger_app/first_contact/descriptor_harvest.h"
#include "messenger_gateway_client/proven_headers.h"
#include "messenger_gateway_client/testing/fake_gateway.h"
#include "messenger_registration/roster_networks.h"
#include "messenger_registration/testing/chain_fixture.h"
#include "messenger_registration/testing/roster_fixture.h"

namespace messenger_app::first_contact::testing {

inline constexpr uint64_t kTipInWindow = 10'138;    // below the window's end, 10,140
inline constexpr uint64_t kTipPastWindow = 10'150;  // the last block

// The rosters of the chain; all but kOtherMembers have their coinbase in it.
enum RosterId : size_t {
  kRoster,           // epoch 5, snapshot 10,079, five anchored relays
  kNextEpoch,        // epoch 6
  kEpochAfterNext,   // epoch 7
  kSnapshot16Later,  // epoch 5, snapshot 10,095
  kSnapshot17Later,  // epoch 5, snapshot 10,096
  kForeignGenesis,   // kRoster's members bound to another chain
  kOtherMembers,     // six relays at kRoster's epoch and snapshot: another root, never anchored
  kRosterCount,
};

struct TestChain {
  std::vector<messenger_registration::testing::BlockHeader> headers;  // index = height
  Hash32 genesis{};
  messenger_registration::roster::RosterNetworks networks;  // the genesis as the closed testnet
  std::vector<messenger_registration::testing::RosterChain> rosters;  // by RosterId
  std::map<uint64_t, std::vector<Hash32>> blocks;  // height → its transactions, coinbase first

  const messenger_registration::testing::RosterChain& roster(RosterId id) const {
    return rosters.at(id);
  }
  // The coinbase id of a block of `blocks`.
  const Hash32& coinbase_at(uint64_t height) const { return blocks.at(height).front(); }
  // A memory anchored at the genesis that checks proof of work with the stand-in.
  std::shared_ptr<messenger_gateway_client::proven_headers::ProvenHeaders> fresh_headers() const;
};

// Generated once per process.
const TestChain& test_chain();

// The bodies of every roster's anchored descriptors, found at one anchor.
DescriptorHarvest full_harvest();
base::Bytes descriptors_body(std::span<const SignedRelayDescriptor> descriptors);

enum class RosterRoute {
  Boundary,         // the epoch-boundary roster
  BoundaryNotYet,   // no boundary yet: anchor, snapshot, registry and roster v2
  NoBoundaryRoute,  // the boundary route answers a plain 404; the rest as BoundaryNotYet
};

struct GatewayPlan {
  RosterRoute route = RosterRoute::Boundary;
  RosterId roster = kRoster;
  int64_t confirmations = 60;  // of the anchor route
  uint64_t best_height = kTipInWindow;
  std::string genesis_display;  // declared in the server information; empty: the installed one
  bool name_anchor = true;      // false: the anchor route names none
};

// The gateway's inclusion answer for the coinbase of block `height` of `blocks`, carrying the
// transaction bytes given as hex.
std::string inclusion_answer(uint64_t height, const std::string& raw_tx_hex);

// Makes the gateway answer as the plan says, from now on.
void serve(messenger_gateway_client::testing::FakeGateway& gateway, const GatewayPlan& plan);
// A plain HTTP gateway on 127.0.0.1 serving the plan.
std::unique_ptr<messenger_gateway_client::testing::FakeGateway> chain_gateway(
    const GatewayPlan& plan);

// The paths a gateway was asked that start with `prefix`.
size_t asked(const messenger_gateway_client::testing::FakeGateway& gateway,
             std::string_view prefix);

}  // namespace messenger_app::first_contact::testing
