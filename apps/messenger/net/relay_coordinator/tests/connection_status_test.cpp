/*
 * Checks how connection_status, swarm_for and the probe pool choose a source of relays and what
 * state follows from it. A test seeds a scratch store with a signed list, a chain swarm or only a
 * pinned root key, and may then overwrite the last sync outcome through record_sync. The reachable
 * relays are passed in as a set of base addresses, so reachability is an input here and not
 * something measured. Time is an argument too, which lets a list be live when stored and expired
 * when queried.
 */
#include "messenger_app/relay_coordinator/connection_status.h"

#include <gtest/gtest.h>

#include "messenger_app/relay_coordinator/relay_list_ingest.h"
#include "messenger_app/swarm_routing/relay_list_store.h"
#include "messenger_app/swarm_routing/swarm_sources.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/profile_test_support.h"

namespace messenger_app::relay_coordinator {
namespace {

namespace t = messenger_app::testing;
namespace st = swarm_routing::testing;
using O = SyncOutcome;
using S = ConnectionState;
using t::kNow;

class Connection : public ::testing::Test {
 protected:
  void SetUp() override { st::accepted_test_chain(); }

  // A list of five relays, verifying until `expires_at`, stored at kNow - 100.
  void store_list(int64_t expires_at = 2'000'000'000) {
    // The root key has to be pinned before the ingest, which accepts a list only against a pinned
    // root.
    ASSERT_TRUE(swarm_routing::pin_root_pubkey(db, keys.root.public_key_bytes()).has_value());
    auto json = st::json_of(
        st::signed_list_v2(keys, endpoints, {.epoch = 4, .version = 2, .expires_at = expires_at}));
    // Ingesting 100 seconds before kNow is what lets a list with expires_at of kNow - 1 be
    // accepted as live and then be found expired at kNow. The ingest also leaves Updated as the
    // last sync.
    ASSERT_EQ(ingest_relay_list(db, base::as_bytes(json), settings, kNow - 100), O::Updated);
  }
  // Stores two relays, so totals of 2 in the tests point to this swarm and totals of 5 to the
  // signed list.
  void store_chain_swarm(bool anchored = false) {
    swarm_routing::ChainSwarm swarm{.chain_id = "testnet",
                                    .genesis = st::accepted_test_chain().genesis_hex,
                                    .roster_epoch = 1,
                                    .height = 100,
                                    .anchored = anchored,
                                    .verified_at = kNow - 60,
                                    .endpoints = {st::endpoint("x", "https://x.chain.test"),
                                                  st::endpoint("y", "https://y.chain.test")}};
    ASSERT_TRUE(swarm_routing::store_chain_swarm(db, swarm).has_value());
  }
  // The set holds https addresses only, and n must not exceed the number of endpoints, since the
  // index is unchecked.
  std::set<std::string> first(size_t n) {
    std::set<std::string> out;
    for (size_t i = 0; i < n; ++i) out.insert(endpoints[i].https);
    return out;
  }

  t::TempDir dir;
  messenger_store::EncryptedDb db = t::scratch_db(dir);
  // The same keys pin the root and sign the list; separate sets would make the ingest refuse it.
  st::ListKeys keys;
  std::vector<st::RelayEndpoint> endpoints = {
      st::endpoint("a", "https://a.list.test"), st::endpoint("b", "https://b.list.test"),
      st::endpoint("c", "https://c.list.test"), st::endpoint("d", "https://d.list.test"),
      st::endpoint("e", "https://e.list.test")};
  RelaySettings settings{.network = "testnet"};
};

// A relay named in the settings displaces the stored list: one relay is counted, not five, and
// both the swarm and the probe pool hold just that one. The list's epoch and version are still
// reported.
TEST_F(Connection, FallbackRelaysDecideAlone) {
  settings.relays = {"http://127.0.0.1:7000"};
  store_list();
  auto status = connection_status(db, settings, kNow, {});
  EXPECT_EQ(status.state, S::RelayUnavailable);
  EXPECT_EQ(status.source, SwarmSource::SelfHost);
  EXPECT_EQ(status.total_relays, 1u);
  status = connection_status(db, settings, kNow, {"http://127.0.0.1:7000"});
  EXPECT_EQ(status.state, S::UsingFallbackRelay);
  EXPECT_EQ(status.reachable_relays, 1u);
  EXPECT_EQ(status.list_epoch, 4u);
  EXPECT_EQ(status.list_version, 2u);
  EXPECT_EQ(swarm_for(db, "mailbox", settings, kNow), settings.relays);
  EXPECT_EQ(verified_pool_to_probe(db, settings, kNow), settings.relays);
}

// With a live list the state depends on both inputs. No reachable relay means RelayUnavailable
// whatever the last sync was. Otherwise an unreachable registry gives UsingCachedRelayList with 3
// or 5 relays up, and after an update 3 of 5 is Degraded and 5 of 5 Connected.
TEST_F(Connection, VerifiedListStates) {
  store_list();
  struct Case {
    size_t reachable;
    O last;
    S state;
  } cases[] = {
      {5, O::Updated, S::Connected},
      {3, O::Updated, S::Degraded},
      {5, O::RegistryUnreachable, S::UsingCachedRelayList},
      {3, O::RegistryUnreachable, S::UsingCachedRelayList},
      {0, O::RegistryUnreachable, S::RelayUnavailable},
      {0, O::Updated, S::RelayUnavailable},
  };
  for (const auto& c : cases) {
    // Replaces the outcome left by the ingest or by the previous case, so the cases do not depend
    // on their order.
    record_sync(db, c.last);
    auto status = connection_status(db, settings, kNow, first(c.reachable));
    EXPECT_EQ(status.state, c.state) << c.reachable << " " << debug_name(c.last);
    EXPECT_EQ(status.source, SwarmSource::SignedList);
    EXPECT_EQ(status.reachable_relays, c.reachable);
    EXPECT_EQ(status.total_relays, 5u);
    EXPECT_FALSE(status.list_expired);
    EXPECT_EQ(status.last_sync, c.last);
  }
  EXPECT_EQ(swarm_for(db, "mailbox", settings, kNow).size(), 5u);
}

// Without a usable list the last sync outcome picks the state, except that a stored expired list
// comes first: a refused registry list reads as RelayListExpired when such a list is held.
TEST_F(Connection, UnresolvedStates) {
  struct Case {
    bool stored_expired;
    O last;
    S state;
  } cases[] = {
      {true, O::Updated, S::RelayListExpired},
      {true, O::RegistryListRefused, S::RelayListExpired},
      {false, O::RegistryListRefused, S::RegistryListRefused},
      {false, O::NoChainRelaysYet, S::NoChainRelaysYet},
      {false, O::RegistryUnreachable, S::RegistryUnavailable},
      {false, O::RejectedBadSignature, S::NoValidRelayList},
      {false, O::NotConfigured, S::NoValidRelayList},
  };
  for (const auto& c : cases) {
    t::TempDir case_dir;
    // Each case starts with a new store; otherwise the expired list of the first cases would still
    // be there for the later ones.
    db = t::scratch_db(case_dir);
    // A trust anchor without a list, or with a list that expired one second ago.
    if (c.stored_expired) {
      store_list(kNow - 1);
    } else {
      ASSERT_TRUE(swarm_routing::pin_root_pubkey(db, keys.root.public_key_bytes()).has_value());
    }
    store_chain_swarm();  // ignored under a trust anchor
    record_sync(db, c.last);
    // Five reachable addresses are passed although no relay is in use, to show that they cannot
    // raise the state by themselves.
    auto status = connection_status(db, settings, kNow, first(5));
    EXPECT_EQ(status.state, c.state) << debug_name(c.last);
    EXPECT_EQ(status.list_expired, c.stored_expired);
    EXPECT_EQ(status.source, SwarmSource::None);
    EXPECT_EQ(status.total_relays, 0u);
    // The expiry is reported even though the expired list supplies no relays, and it is absent
    // when there is no list.
    EXPECT_EQ(status.list_expires_at,
              c.stored_expired ? std::optional<int64_t>(kNow - 1) : std::nullopt);
    EXPECT_TRUE(swarm_for(db, "mailbox", settings, kNow).empty());
  }
}

TEST_F(Connection, RegistryRefusalReachesTheStatus) {
  t::put(db, kRegistryListRefusalKey, base::as_bytes("NoWindow"));
  record_sync(db, O::RegistryListRefused);
  auto status = connection_status(db, settings, kNow, {});
  EXPECT_EQ(status.state, S::RegistryListRefused);
  EXPECT_EQ(status.registry_refusal, RegistryListRefusal::NoWindow);
}

// With use_cached_list set, an expired list supplies its five relays again, but the state stays
// RelayListExpired even with two of them reachable. Clearing the flag empties the swarm and the
// probe pool with the same store.
TEST_F(Connection, CachedListServesAsAtItsExpiry) {
  store_list(kNow - 1);
  settings.use_cached_list = true;
  auto status = connection_status(db, settings, kNow, first(2));
  EXPECT_EQ(status.state, S::RelayListExpired);
  EXPECT_EQ(status.source, SwarmSource::SignedList);
  EXPECT_EQ(status.total_relays, 5u);
  EXPECT_EQ(status.reachable_relays, 2u);
  auto swarm = swarm_for(db, "mailbox", settings, kNow);
  EXPECT_EQ(swarm.size(), 5u);
  settings.use_cached_list = false;
  EXPECT_TRUE(swarm_for(db, "mailbox", settings, kNow).empty());
  EXPECT_TRUE(verified_pool_to_probe(db, settings, kNow).empty());
}

// No root key is pinned here, which is what lets the chain swarm count. One of its two relays is
// reachable, hence Degraded.
TEST_F(Connection, ChainSwarmWithoutTrustAnchor) {
  store_chain_swarm();
  auto status = connection_status(db, settings, kNow, {"https://x.chain.test"});
  EXPECT_EQ(status.source, SwarmSource::ChainWindow);
  EXPECT_EQ(status.state, S::Degraded);
  EXPECT_EQ(status.total_relays, 2u);
  EXPECT_EQ(verified_pool_to_probe(db, settings, kNow),
            (std::vector<std::string>{"https://x.chain.test", "https://y.chain.test"}));
  EXPECT_EQ(swarm_for(db, "mailbox", settings, kNow).size(), 2u);
  // Storing the swarm again with the flag set changes the reported source from ChainWindow to
  // ChainAnchored.
  store_chain_swarm(true);
  EXPECT_EQ(connection_status(db, settings, kNow, {}).source, SwarmSource::ChainAnchored);
}

TEST_F(Connection, OnionAddressesPreferredWhenAsked) {
  // The address has to be set before store_list, because the list is signed from these endpoints.
  endpoints[0].onion = "http://aaaa.onion";
  store_list();
  settings.use_onion = true;
  auto pool = verified_pool_to_probe(db, settings, kNow);
  ASSERT_EQ(pool.size(), 5u);
  EXPECT_EQ(pool[0], "http://aaaa.onion");
  // Relay b has no onion address, so its https address stands in for it and the pool keeps all
  // five relays.
  EXPECT_EQ(pool[1], "https://b.list.test");
  // With the last argument false the onion address is left out even though the settings prefer it.
  auto direct = swarm_for_transport(db, "mailbox", settings, kNow, false);
  EXPECT_EQ(std::count(direct.begin(), direct.end(), "http://aaaa.onion"), 0);
  auto onion = swarm_for(db, "mailbox", settings, kNow);
  EXPECT_EQ(std::count(onion.begin(), onion.end(), "http://aaaa.onion"), 1);
}

}  // namespace
}  // namespace messenger_app::relay_coordinator
