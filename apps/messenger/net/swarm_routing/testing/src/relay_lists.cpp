/*
 * Builds the keys, endpoints, signed lists and chain swarms that tests feed to the routing code.
 * The two test networks are created on first use and stay the same for the life of the process, so
 * the genesis of a swarm built here matches the installed profiles. Keys, placements and genesis
 * values are random on each run, so tests must not expect fixed bytes.
 */
#include "messenger_app/swarm_routing/testing/relay_lists.h"

#include <ctime>
#include <mutex>

#include "base/encoding.h"
#include "core_crypto/random.h"
#include "json/codec.h"
#include "messenger_registration/signed_bytes.h"

namespace messenger_app::swarm_routing::testing {
namespace {

namespace signatures = core_crypto::signatures;
using messenger_gateway_client::ChainProfiles;
using messenger_gateway_client::NetworkProfile;

template <size_t N>
std::array<uint8_t, N> random_array() {
  std::array<uint8_t, N> out{};
  core_crypto::random::generate_random_bytes(out);
  return out;
}

// Constructing this object has a global effect: once both profiles have their random genesis, it
// installs them for the process.
struct TestChains {
  NetworkProfile accepted{"testnet-0.3.0-closed", base::to_hex(random_array<32>())};
  NetworkProfile retired{"testnet-0.2.0", base::to_hex(random_array<32>())};
  TestChains() {
    messenger_gateway_client::install_chain_profiles(ChainProfiles::desktop(accepted, retired));
  }
};

const TestChains& chains() {
  // The function-local static runs the installation once, on the first call. A second installation
  // would bring new genesis values, and swarms built earlier would no longer match.
  static const TestChains installed;
  return installed;
}

}  // namespace

const NetworkProfile& accepted_test_chain() { return chains().accepted; }
const NetworkProfile& retired_test_chain() { return chains().retired; }

signatures::KeyPair generated_key() { return signatures::KeyPair::from_bytes(random_array<32>()); }

RelayEndpoint endpoint(std::string label, std::string https, base::Bytes tls_spki) {
  // The relay key is 32 plain random bytes with no key pair behind it, so nothing can be signed in
  // the name of this relay.
  auto key = random_array<32>();
  return RelayEndpoint{
      .label = std::move(label),
      .https = std::move(https),
      .relay_pubkey = base::Bytes(key.begin(), key.end()),
      .tls_spki = std::move(tls_spki),
      .placement_id = random_array<32>(),
  };
}

SignedRelayListV2 signed_list_v2(const ListKeys& keys, std::vector<RelayEndpoint> endpoints,
                                 const ListTerms& terms) {
  const auto& epoch_key = keys.epoch.public_key_bytes();
  SignedRelayListV2 list;
  list.list = {terms.chain_id, terms.version, std::move(endpoints)};
  list.epoch = terms.epoch;
  list.expires_at = terms.expires_at;
  list.disabled_relays = terms.disabled;
  // The delegation names the epoch public key and repeats the epoch of the list. Its chain id is a
  // separate term, so a test can make the list and its delegation name different chains.
  list.delegation = {base::Bytes(epoch_key.begin(), epoch_key.end()), terms.epoch, terms.not_before,
                     terms.not_after, terms.delegation_chain_id};
  // Signing comes after the fields are filled in, because a signature covers the canonical bytes
  // as they are at that moment. The root key signs only the delegation; the list itself is signed
  // with the epoch key.
  list.delegation_sig = messenger_registration::sign_bytes(
      keys.root, signatures::kRelayEpochDelegation, list.delegation.canonical_bytes());
  list.list_sig = messenger_registration::sign_bytes(keys.epoch, signatures::kRelayListV2,
                                                     list.list_canonical());
  return list;
}

std::string json_of(const SignedRelayListV2& list) { return wire_json::to_json(list); }

SignedRelayList signed_list_v1(const signatures::KeyPair& key, std::vector<RelayEndpoint> endpoints,
                               std::string chain_id) {
  SignedRelayList list;
  // The list version is always 1 here, as version 1 lists get no terms to vary.
  list.list = {std::move(chain_id), 1, std::move(endpoints)};
  list.sig = messenger_registration::sign_bytes(key, signatures::kRelayListV1,
                                                list.list.canonical_bytes());
  return list;
}

ChainSwarm fresh_chain_swarm(std::vector<RelayEndpoint> endpoints) {
  return {.chain_id = "testnet",
          .genesis = accepted_test_chain().genesis_hex,
          .roster_epoch = 1,
          .height = 10,
          .anchored = true,
          .verified_at = int64_t(std::time(nullptr)),
          .endpoints = std::move(endpoints),
          .tls_spki_next = {}};
}

bool store_swarm_of_bases(messenger_store::EncryptedDb& db, const std::vector<std::string>& bases) {
  std::vector<RelayEndpoint> entries;
  for (const auto& base : bases)
    entries.push_back(endpoint("relay" + std::to_string(entries.size()), base));
  // With no bases the swarm has no endpoints, store_chain_swarm refuses it, and the result is
  // false.
  return store_chain_swarm(db, fresh_chain_swarm(std::move(entries))).has_value();
}

}  // namespace messenger_app::swarm_routing::testing
