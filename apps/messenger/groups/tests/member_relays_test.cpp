// Member relays in both forms, over a stand-in swarm directory, and the onion route that
// never reports an error.
#include "messenger_app/groups/member_relays.h"

#include <gtest/gtest.h>

#include "messenger_app/testing/profile_test_support.h"

namespace messenger_app::groups {
namespace {

using messenger_app::testing::TempDir;
using messenger_relay_client::RelayClient;
using messenger_relay_client::TransportConfig;

RelayClient loopback_client(uint16_t port) {
  return MUST(RelayClient::with_transport("http://127.0.0.1:" + std::to_string(port), {}));
}

// Answers each mailbox from fixed tables and records the transport it was asked under.
class StandInDirectory : public SwarmDirectory {
 public:
  SwarmRelays swarm_relays(messenger_store::EncryptedDb&, std::string_view mailbox,
                           const TransportConfig& transport) override {
    last_transport = &transport;
    if (mailbox != "mb-known") return {};
    return {{loopback_client(1), loopback_client(2)},
            {{"http://127.0.0.1:1", {1}}, {"http://127.0.0.1:2", {2}}}};
  }
  std::optional<OnionRoute> onion_route(messenger_store::EncryptedDb&, const TransportConfig&,
                                        std::string_view mailbox, std::stop_token) override {
    if (mailbox == "mb-known") return OnionRoute{{{"http://127.0.0.1:1", {}}}, 600};
    if (mailbox == "mb-empty-route") return OnionRoute{{}, 600};
    return std::nullopt;
  }
  const TransportConfig* last_transport = nullptr;
};

class MemberRelaysTest : public ::testing::Test {
 protected:
  TempDir dir_;
  messenger_store::EncryptedDb db_ = messenger_app::testing::scratch_db(dir_);
  StandInDirectory directory_;
};

TEST_F(MemberRelaysTest, SingleRelayServesEveryMailboxUnderTheSharedDefault) {
  const RelayClient relay = loopback_client(9);
  MemberRelays relays = MemberRelays::single(relay);
  for (std::string_view mailbox : {"mb-known", "mb-other", ""}) {
    auto clients = relays.clients(db_, mailbox);
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_EQ(clients[0].base(), "http://127.0.0.1:9");
    EXPECT_TRUE(relays.keys(db_, mailbox).empty());
  }
  const TransportConfig& transport = relays.transport();
  EXPECT_FALSE(transport.proxy_url || transport.use_proxy || transport.tls_pin);
  EXPECT_EQ(transport.timeout_secs, 15u);
  EXPECT_EQ(transport.max_body_bytes, 8u * 1024 * 1024);
  EXPECT_EQ(&MemberRelays::single(loopback_client(10)).transport(), &transport);
}

TEST_F(MemberRelaysTest, SwarmFormAsksTheDirectoryUnderItsTransport) {
  TransportConfig transport = TransportConfig::socks5("127.0.0.1:9050", true);
  MemberRelays relays = MemberRelays::swarm(directory_, transport);
  EXPECT_EQ(&relays.transport(), &transport);
  auto clients = relays.clients(db_, "mb-known");
  ASSERT_EQ(clients.size(), 2u);
  EXPECT_EQ(clients[1].base(), "http://127.0.0.1:2");
  EXPECT_EQ(directory_.last_transport, &transport);
  EXPECT_EQ(relays.keys(db_, "mb-known").size(), 2u);
  EXPECT_TRUE(relays.clients(db_, "mb-unknown").empty());
  EXPECT_TRUE(relays.keys(db_, "mb-unknown").empty());
}

TEST_F(MemberRelaysTest, OnionRouteIsARouteWithHopsOrNothing) {
  auto route = member_onion_route(directory_, db_, TransportConfig::direct(), "mb-known");
  ASSERT_TRUE(route);
  EXPECT_EQ(route->hops.size(), 1u);
  EXPECT_EQ(route->ttl_secs, 600u);
  EXPECT_FALSE(member_onion_route(directory_, db_, TransportConfig::direct(), "mb-empty-route"));
  EXPECT_FALSE(member_onion_route(directory_, db_, TransportConfig::direct(), "mb-unresolved"));
}

}  // namespace
}  // namespace messenger_app::groups
