// Test helpers of the descriptor, announce and mirror tests: relay identity keys from a seed
// byte, a private relay store, announce settings that describe a reachable relay, and signed
// descriptors of any key. Single-threaded tests only.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core_crypto/signatures.h"
#include "core_crypto/testing/fixed_keys.h"
#include "messenger_registration/descriptor.h"
#include "messenger_relay_server/announce_settings.h"
#include "messenger_relay_server/roster_descriptors.h"
#include "messenger_relay_store/relay_store.h"

namespace messenger_relay_server::descriptor_testing {

using messenger_registration::descriptor::DescriptorAnchor;
using messenger_registration::descriptor::Hash32;
using messenger_registration::descriptor::SignedRelayDescriptor;

using core_crypto::testing::filled_key;

inline Hash32 public_of(uint8_t seed) { return filled_key(seed).public_key_bytes(); }

inline messenger_relay_store::RelayStore private_store() {
  messenger_relay_store::RelayStoreLimits limits;
  limits.max_db_bytes = 1 << 30;
  return messenger_relay_store::RelayStore::open_in_memory(limits,
                                                           messenger_relay_store::RelayMode::Public)
      .value();
}

inline announce::AnnounceSettings reachable_settings() {
  announce::AnnounceSettings settings;
  settings.label = "relay-a";
  settings.public_https = "https://relay-a.test";
  settings.max_db_bytes = 1 << 30;
  settings.issuance.valid_until_height = 20220;
  return settings;
}

// A descriptor of relay `seed` at `https`, signed with seq and validity.
inline SignedRelayDescriptor signed_by(uint8_t seed, uint64_t seq, uint32_t valid_until,
                                       std::string https = "https://peer.test",
                                       std::optional<Hash32> next = std::nullopt) {
  auto settings = reachable_settings();
  settings.public_https = std::move(https);
  settings.label = "peer-" + std::to_string(seed);
  auto key = filled_key(seed);
  auto content = announce::descriptor_content(key, settings).value();
  return SignedRelayDescriptor::sign_with(std::move(content), {seq, valid_until, next}, key)
      .value();
}

// Caches the descriptors, in order, as accepted ones are cached.
inline void cache_rows(messenger_relay_store::RelayStore& store,
                       const std::vector<SignedRelayDescriptor>& descriptors) {
  messenger_relay_store::PeerDescriptorWrites writes;
  for (const auto& d : descriptors) writes.rows.push_back(roster_descriptors::cache_row(d));
  ASSERT_TRUE(store.write_peer_descriptors(writes).has_value());
}

// The chain's anchor of a descriptor, as its TREP record would name it.
inline DescriptorAnchor anchor_for(const SignedRelayDescriptor& d) {
  DescriptorAnchor anchor;
  std::copy_n(d.descriptor.relay_pubkey.begin(), 32, anchor.relay_pubkey.begin());
  anchor.seq = static_cast<uint32_t>(d.seq);
  anchor.anchor_hash = d.anchor_hash();
  anchor.tls_spki_next = d.tls_spki_next;
  return anchor;
}

}  // namespace messenger_relay_server::descriptor_testing
