// Test helper: a relay on a persistent store that takes its roster from a loopback stand-in
// chain gateway serving the test chain, the identity key that relay holds in its store, so that
// a roster can list it, and the gateway's answer of harvested descriptors. Single-threaded use.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "json/codec.h"
#include "messenger_gateway_client/wire_hex.h"
#include "messenger_registration/descriptor.h"
#include "messenger_registration/testing/roster_fixture.h"
#include "messenger_relay_store/relay_store.h"
#include "running_relay.h"

namespace e2e {

using Hash32 = std::array<uint8_t, 32>;

// stored_relay_env for a relay that asks the gateway at `gateway_base` about the test chain and
// its tip every `tip_refresh_secs` seconds.
inline std::map<std::string, std::string> gateway_relay_env(const std::filesystem::path& dir,
                                                            const std::string& gateway_base,
                                                            int tip_refresh_secs) {
  return stored_relay_env(
      dir, {{"TAVRIN_RELAY_GATEWAY_URL", gateway_base},
            {"TAVRIN_RELAY_CHAIN_GENESIS", messenger_gateway_client::display_hex(
                                               messenger_registration::testing::test_genesis())},
            {"TAVRIN_RELAY_TIP_REFRESH_SECS", std::to_string(tip_refresh_secs)}});
}

// The identity key of the relay on the store in `dir`, read by a start of its own without a
// gateway (which creates the store and its key the first time); nothing (the test failed)
// when that relay does not answer.
inline std::optional<Hash32> stored_relay_identity(const std::filesystem::path& dir) {
  RunningRelay relay(stored_relay_env(dir));
  auto hex = relay.identity();
  if (!hex) return std::nullopt;
  auto key = base::from_hex_fixed<32>(*hex);
  if (!key) {
    ADD_FAILURE() << "the relay's identity key is no key: " << *hex;
    return std::nullopt;
  }
  return *key;
}

// Gives the relay on the store in `dir` (stored_relay_env's) the identity key of this 32-byte
// seed, so that a roster can list it before it starts.
inline void give_relay_identity(const std::filesystem::path& dir, const Hash32& seed) {
  auto store = messenger_relay_store::RelayStore::open((dir / "relay.sqlite").string(), {},
                                                       messenger_relay_store::RelayMode::Public,
                                                       base::as_bytes(kStoredRelayKey));
  ASSERT_TRUE(store.has_value());
  ASSERT_TRUE(store->put_meta("relay_identity_v1", base::Bytes(seed.begin(), seed.end())));
}

// The same with the seed of 32 bytes of `seed` (core_crypto::testing::filled_key's).
inline void give_relay_identity(const std::filesystem::path& dir, uint8_t seed) {
  Hash32 filled;
  filled.fill(seed);
  give_relay_identity(dir, filled);
}

}  // namespace e2e
