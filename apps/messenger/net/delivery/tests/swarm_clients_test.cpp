/*
 * Checks how a mailbox's swarm becomes a list of relay clients, each paired with the relay's key
 * where it has a usable one. The fixture stores a chain swarm, resolution picks its members, and a
 * client is built for each member the transport may reach. The tests compare the paired list with
 * the variants that return clients and keys or only keys. They also cover when the self-hosted
 * relay steps in and how the transport decides between onion and https endpoints.
 */
#include "messenger_app/delivery/swarm_clients.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include "messenger_app/relay_bootstrap/self_host_relay.h"
#include "messenger_app/swarm_routing/relay_list_store.h"
#include "messenger_app/swarm_routing/swarm_resolution.h"
#include "messenger_app/swarm_routing/swarm_sources.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/profile_test_support.h"

namespace messenger_app::messaging {
namespace {

namespace t = messenger_app::testing;
namespace routing = messenger_app::swarm_routing;
namespace rc = messenger_relay_client;
using routing::testing::RelayEndpoint;

constexpr std::string_view kMailbox = "mailbox-of-bob";

// Copies the whole public key without looking at its length, so the entry's key must not be longer
// than a RelayKey. Call it only for entries whose key was left at full length.
RelayKey key_of(const RelayEndpoint& entry) {
  RelayKey key{};
  std::copy(entry.relay_pubkey.begin(), entry.relay_pubkey.end(), key.begin());
  return key;
}

// Keeps the order of the pairs. Tests that do not care about the order sort the result before
// comparing.
std::vector<std::string> bases(const std::vector<SwarmPair>& pairs) {
  std::vector<std::string> out;
  for (const auto& pair : pairs) out.push_back(pair.client.base());
  return out;
}

class SwarmClients : public ::testing::Test {
 protected:
  // store_swarm stamps each swarm with this genesis, so it has to be set before a test body runs.
  void SetUp() override { genesis_ = routing::testing::accepted_test_chain().genesis_hex; }

  // A chain swarm verified now (the swarm clients read the system clock).
  void store_swarm(std::vector<RelayEndpoint> entries) {
    routing::ChainSwarm swarm{.chain_id = "testnet",
                              .genesis = genesis_,
                              .roster_epoch = 1,
                              .height = 10,
                              .anchored = true,
                              .verified_at = int64_t(std::time(nullptr)),
                              .endpoints = std::move(entries),
                              .tls_spki_next = {}};
    ASSERT_TRUE(routing::store_chain_swarm(db_, swarm).has_value());
  }
  // The members that resolution picks, in its order.
  std::vector<routing::SwarmMember> resolved(bool onion) {
    // The std::get demands the Members outcome; should resolution end in another one, it throws
    // and the test fails instead of going on with an empty list.
    auto r = routing::resolve_swarm_members_at(db_, kMailbox, onion, int64_t(std::time(nullptr)));
    return std::get<routing::SwarmResolveMembers::Members>(r.value).members;
  }

  std::string genesis_;
  t::TempDir dir_;
  // Built from dir_ and therefore declared after it.
  messenger_store::EncryptedDb db_ = t::scratch_db(dir_);
};

TEST_F(SwarmClients, RefusedMemberLeavesNoPairAndNoKey) {
  std::vector<RelayEndpoint> entries;
  for (int i = 0; i < 5; ++i) {
    std::string label = "member" + std::to_string(i);
    entries.push_back(routing::testing::endpoint(label, "https://" + label + ".swarm.test"));
  }
  // Changed before store_swarm, so resolution still returns five members. The refusal happens
  // later, when the client is built, and leaves four.
  entries[2].https = "http://cleartext.swarm.test";  // cleartext off loopback: refused
  store_swarm(entries);
  auto members = resolved(false);
  ASSERT_EQ(members.size(), 5u);

  // The expectation is derived from what resolution returned, not from the order of entries,
  // because the clients must follow the resolved order.
  std::vector<std::string> expected_bases;
  RelayKeySet expected_keys;
  for (const auto& m : members) {
    // Skips base and key together: a member without a client must not appear among the keys, or
    // the key set would name a relay that nobody can write to.
    if (m.base == "http://cleartext.swarm.test") continue;
    expected_bases.push_back(m.base);
    expected_keys.push_back(*m.relay_key);
  }
  // The key set comes back sorted, unlike the clients, so the two lists must not be matched by
  // index.
  std::sort(expected_keys.begin(), expected_keys.end());

  auto pairs = swarm_clients_paired(db_, kMailbox, rc::TransportConfig::direct());
  EXPECT_EQ(bases(pairs), expected_bases);
  auto both = swarm_clients_and_keys(db_, kMailbox, rc::TransportConfig::direct());
  ASSERT_EQ(both.clients.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(both.clients[i].base(), expected_bases[i]);
  EXPECT_EQ(both.relay_keys, expected_keys);
  EXPECT_EQ(std::find(both.relay_keys.begin(), both.relay_keys.end(), key_of(entries[2])),
            both.relay_keys.end());
  EXPECT_EQ(swarm_relay_keys(db_, kMailbox, rc::TransportConfig::direct()), expected_keys);
  // The swarm yields clients, so the variant with a fallback returns the same number and adds
  // none.
  EXPECT_EQ(swarm_clients_or_fallback(db_, kMailbox, rc::TransportConfig::direct()).size(), 4u);
}

TEST_F(SwarmClients, SharedKeyMergesAndOddKeyIsLeftOut) {
  auto a = routing::testing::endpoint("a", "https://a.swarm.test");
  auto b = routing::testing::endpoint("b", "https://b.swarm.test");
  auto c = routing::testing::endpoint("c", "https://c.swarm.test");
  // Two bases now share one key. Both keep their pair, since the clients differ, but the key set
  // holds the key once.
  b.relay_pubkey = a.relay_pubkey;
  // A key of the wrong length costs the member only its key: the client stays, with relay_key
  // unset, and the key set leaves it out.
  c.relay_pubkey.resize(31);
  store_swarm({a, b, c});
  auto pairs = swarm_clients_paired(db_, kMailbox, rc::TransportConfig::direct());
  ASSERT_EQ(pairs.size(), 3u);
  for (const auto& pair : pairs) {
    if (pair.client.base() == "https://c.swarm.test") {
      EXPECT_EQ(pair.relay_key, std::nullopt);
    } else {
      EXPECT_EQ(pair.relay_key, key_of(a)) << pair.client.base();
    }
  }
  EXPECT_EQ(swarm_relay_keys(db_, kMailbox, rc::TransportConfig::direct()), RelayKeySet{key_of(a)});
}

TEST_F(SwarmClients, SelfHostedRelayOnlyWithoutAnySource) {
  auto direct = rc::TransportConfig::direct();
  // No swarm source and no self-hosted relay: an empty list, not an error.
  EXPECT_TRUE(swarm_clients_paired(db_, kMailbox, direct).empty());

  ASSERT_TRUE(relay_bootstrap::set_self_host_relay(db_, "http://127.0.0.1:9/").has_value());
  auto pairs = swarm_clients_paired(db_, kMailbox, direct);
  ASSERT_EQ(pairs.size(), 1u);
  // The base was set with a trailing slash, which the client's base no longer has.
  EXPECT_EQ(pairs[0].client.base(), "http://127.0.0.1:9");
  // Nothing supplies a key for the self-hosted relay, so its pair has none and the key set is
  // empty even though there is a client.
  EXPECT_EQ(pairs[0].relay_key, std::nullopt);
  EXPECT_TRUE(swarm_relay_keys(db_, kMailbox, direct).empty());

  // A stored base that does not yield a client, and a blank one, count as none.
  t::put(db_, relay_bootstrap::kSelfHostRelayKey,
         base::as_bytes(std::string_view("http://x.test")));
  // The base is cleartext http off loopback, which is refused just like the swarm member in the
  // first test.
  EXPECT_TRUE(swarm_clients_paired(db_, kMailbox, direct).empty());
  t::put(db_, relay_bootstrap::kSelfHostRelayKey, base::as_bytes(std::string_view("  \t")));
  EXPECT_TRUE(swarm_clients_paired(db_, kMailbox, direct).empty());

  // A trust anchor without a usable list: no relay at all, the self-hosted one included.
  ASSERT_TRUE(relay_bootstrap::set_self_host_relay(db_, "http://127.0.0.1:9").has_value());
  ASSERT_TRUE(routing::pin_root_pubkey(db_, routing::testing::generated_key().public_key_bytes())
                  .has_value());
  EXPECT_TRUE(swarm_clients_paired(db_, kMailbox, direct).empty());

  // Nor is it added to a resolved swarm.
  t::TempDir dir;
  // Starts over with a new database, because the old one holds the pinned root key.
  db_ = t::scratch_db(dir);
  ASSERT_TRUE(relay_bootstrap::set_self_host_relay(db_, "http://127.0.0.1:9").has_value());
  store_swarm({routing::testing::endpoint("only", "https://only.swarm.test")});
  EXPECT_EQ(bases(swarm_clients_paired(db_, kMailbox, direct)),
            std::vector<std::string>{"https://only.swarm.test"});
}

TEST_F(SwarmClients, SocksTransportReachesOnionEndpoints) {
  auto hidden = routing::testing::endpoint("hidden", "https://hidden.swarm.test");
  // Only this endpoint has an onion address; the plain one has to stay reachable over https under
  // either transport.
  hidden.onion = "http://" + std::string(56, 'h') + ".onion";
  auto plain = routing::testing::endpoint("plain", "https://plain.swarm.test");
  store_swarm({hidden, plain});

  auto socks = rc::TransportConfig::socks5("127.0.0.1:9050", false);
  auto via_proxy = bases(swarm_clients_paired(db_, kMailbox, socks));
  std::sort(via_proxy.begin(), via_proxy.end());
  // Through the proxy the hidden relay is reached by its onion address, which replaces its https
  // base instead of adding a second client.
  EXPECT_EQ(via_proxy, (std::vector<std::string>{*hidden.onion, "https://plain.swarm.test"}));

  // The stored swarm is the same; without a proxy the onion address is passed over and both relays
  // are reached by https.
  auto direct = bases(swarm_clients_paired(db_, kMailbox, rc::TransportConfig::direct()));
  std::sort(direct.begin(), direct.end());
  EXPECT_EQ(direct,
            (std::vector<std::string>{"https://hidden.swarm.test", "https://plain.swarm.test"}));
}

}  // namespace
}  // namespace messenger_app::messaging
