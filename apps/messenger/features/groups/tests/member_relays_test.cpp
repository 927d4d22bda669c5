// Member relays in both forms over a profile's stored chain swarm, and the onion route to a
// member's swarm, which never reports an error.
#include "messenger_app/groups/member_relays.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/clock.h"
#include "messenger_app/swarm_routing/swarm_sources.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/profile_test_support.h"

namespace messenger_app::groups {
namespace {

namespace routing = messenger_app::swarm_routing;
using messenger_app::testing::TempDir;
using messenger_relay_client::RelayClient;
using messenger_relay_client::TransportConfig;

constexpr std::string_view kMailbox = "mailbox-of-bob";

// The swarm is stored by a call in the test and not during set-up, so a test can also look at a
// profile that has no relay source yet.
class MemberRelaysTest : public ::testing::Test {
 protected:
  // A chain swarm of three relays, verified now.
  void store_swarm() {
    std::vector<routing::testing::RelayEndpoint> entries;
    for (int i = 0; i < 3; ++i) {
      std::string label = "member" + std::to_string(i);
      entries.push_back(routing::testing::endpoint(label, "https://" + label + ".swarm.test"));
    }
    routing::ChainSwarm swarm{.chain_id = "testnet",
                              .genesis = routing::testing::accepted_test_chain().genesis_hex,
                              .roster_epoch = 1,
                              .height = 10,
                              .anchored = true,
                              .verified_at = int64_t(base::unix_seconds()),
                              .endpoints = std::move(entries),
                              .tls_spki_next = {}};
    // A fatal assertion in a helper leaves only the helper, so a test goes on after a failed store
    // and its own size checks have to stop it.
    ASSERT_TRUE(routing::store_chain_swarm(db_, swarm).has_value());
  }

  TempDir dir_;
  // The database is opened inside dir_ and must stay declared after it: members are destroyed in
  // reverse order, so the database closes before its directory goes away.
  messenger_store::EncryptedDb db_ = messenger_app::testing::scratch_db(dir_);
};

TEST_F(MemberRelaysTest, SingleRelayServesEveryMailboxUnderTheSharedDefault) {
  // A swarm is stored on purpose, to show that the single form ignores it: one client for each
  // mailbox, even an empty one, and no swarm keys.
  store_swarm();
  const RelayClient relay = MUST(RelayClient::with_transport("http://127.0.0.1:9", {}));
  MemberRelays relays = MemberRelays::single(relay);
  for (std::string_view mailbox : {kMailbox, std::string_view("mb-other"), std::string_view()}) {
    auto clients = relays.clients(db_, mailbox);
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_EQ(clients[0].base(), "http://127.0.0.1:9");
    EXPECT_TRUE(relays.keys(db_, mailbox).empty());
  }
  const TransportConfig& transport = relays.transport();
  EXPECT_FALSE(transport.proxy_url || transport.use_proxy || transport.tls_pin);
  EXPECT_EQ(transport.timeout_secs, 15u);
  EXPECT_EQ(transport.max_body_bytes, 8u * 1024 * 1024);
  // A second, temporary object gives the same address, so the default transport is one shared
  // object and does not belong to the MemberRelays that returns it.
  EXPECT_EQ(&MemberRelays::single(relay).transport(), &transport);
}

TEST_F(MemberRelaysTest, SwarmFormGivesTheMailboxSwarmUnderItsTransport) {
  store_swarm();
  const TransportConfig transport = TransportConfig::direct();
  MemberRelays relays = MemberRelays::swarm(transport);
  // The swarm form hands back the caller's own config by address and keeps no copy, so the config
  // has to outlive the relays object.
  EXPECT_EQ(&relays.transport(), &transport);
  auto clients = relays.clients(db_, kMailbox);
  auto keys = relays.keys(db_, kMailbox);
  ASSERT_EQ(clients.size(), 3u);
  EXPECT_EQ(keys.size(), 3u);
  // Keys come back in sorted order, so a key's position should not be taken as the position of its
  // client.
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  for (const auto& client : clients) EXPECT_TRUE(client.base().ends_with(".swarm.test"));
}

TEST_F(MemberRelaysTest, OnionRouteIsBuiltOverTheSwarmBasesOrIsNothing) {
  std::vector<std::string> asked;
  OnionRouteBuilder builder = [&](std::span<const std::string> bases, const TransportConfig&,
                                  std::stop_token) -> std::optional<OnionRoute> {
    // The span only views the caller's strings, so they are copied to be checked after the call.
    asked.assign(bases.begin(), bases.end());
    OnionRoute route{{}, 600};
    // One hop for each base makes the hop count show how many bases arrived: three stored relays
    // give three bases and three hops.
    for (const auto& base : bases) route.hops.push_back({base, {}});
    return route;
  };
  // No relay source at all: no swarm, and the builder is never asked.
  EXPECT_FALSE(member_onion_route(db_, TransportConfig::direct(), kMailbox, builder));
  EXPECT_TRUE(asked.empty());

  store_swarm();
  auto route = member_onion_route(db_, TransportConfig::direct(), kMailbox, builder);
  ASSERT_TRUE(route);
  EXPECT_EQ(route->hops.size(), 3u);
  EXPECT_EQ(route->ttl_secs, 600u);
  EXPECT_EQ(asked.size(), 3u);

  OnionRouteBuilder no_route = [](std::span<const std::string>, const TransportConfig&,
                                  std::stop_token) { return std::optional<OnionRoute>(); };
  // The swarm is still stored here, so the missing route comes from the builder's refusal and not
  // from a lack of relays.
  EXPECT_FALSE(member_onion_route(db_, TransportConfig::direct(), kMailbox, no_route));
  OnionRouteBuilder empty_route = [](std::span<const std::string>, const TransportConfig&,
                                     std::stop_token) {
    // A route that has a lifetime but no hops leads nowhere, so it is reported as no route, just
    // like a builder that returns nothing.
    return std::optional(OnionRoute{{}, 60});
  };
  EXPECT_FALSE(member_onion_route(db_, TransportConfig::direct(), kMailbox, empty_route));
}

}  // namespace
}  // namespace messenger_app::groups
