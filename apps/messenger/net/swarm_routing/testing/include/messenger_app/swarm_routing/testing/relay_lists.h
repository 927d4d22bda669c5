// Test helpers of swarm routing: the chain profiles of a test process (a generated genesis,
// installed once), generated relay-list keys, endpoints with random placements and relay keys,
// and relay lists of both versions signed under them. Single-threaded test helpers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core_crypto/signatures.h"
#include "messenger_app/swarm_routing/swarm_sources.h"
#include "messenger_gateway_client/chain_profiles.h"
#include "messenger_registration/relays.h"

namespace messenger_app::swarm_routing::testing {

using messenger_registration::relays::RelayEndpoint;
using messenger_registration::relays::SignedRelayList;
using messenger_registration::relays::SignedRelayListV2;

// The accepted and the retired test network of the test process; the first call installs them.
const messenger_gateway_client::NetworkProfile& accepted_test_chain();
const messenger_gateway_client::NetworkProfile& retired_test_chain();

core_crypto::signatures::KeyPair generated_key();

struct ListKeys {
  core_crypto::signatures::KeyPair root = generated_key();
  core_crypto::signatures::KeyPair epoch = generated_key();
};

// An endpoint at `https` with that TLS SubjectPublicKeyInfo, a random 32-byte relay key and a
// random placement.
RelayEndpoint endpoint(std::string label, std::string https, base::Bytes tls_spki = {1, 2, 3});

struct ListTerms {
  std::string chain_id = "testnet";
  std::string delegation_chain_id = "testnet";
  uint64_t epoch = 1;
  uint32_t version = 1;
  int64_t not_before = 1'000;
  int64_t not_after = 2'000'000'000;
  int64_t expires_at = 2'000'000'000;
  std::vector<std::string> disabled;
};

// A version 2 list whose delegation the root key signs and whose list the epoch key signs.
SignedRelayListV2 signed_list_v2(const ListKeys& keys, std::vector<RelayEndpoint> endpoints,
                                 const ListTerms& terms = {});
std::string json_of(const SignedRelayListV2& list);
// A version 1 list signed by `key`.
SignedRelayList signed_list_v1(const core_crypto::signatures::KeyPair& key,
                               std::vector<RelayEndpoint> endpoints,
                               std::string chain_id = "testnet");

// An anchored chain swarm of `endpoints` on the accepted test chain, verified at the wall
// clock's now (the swarm clients read the system clock).
ChainSwarm fresh_chain_swarm(std::vector<RelayEndpoint> endpoints);
// Stores a fresh chain swarm of one endpoint per base (labelled "relay0", "relay1", …); false
// when the store refuses it.
bool store_swarm_of_bases(messenger_store::EncryptedDb& db, const std::vector<std::string>& bases);

}  // namespace messenger_app::swarm_routing::testing
