// The network commands on a real profile where no relay needs to answer: the lease, the locked
// profile, the transport ladder and the refusals before any request.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app_lib/network/network_relays.h"
#include "app_lib/network/relay_health.h"
#include "app_lib/network/relay_settings.h"
#include "app_lib/network/token_commands.h"
#include "app_lib/network/transport_commands.h"
#include "app_lib/network_operation.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/testing/fake_session.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/stored_keys.h"
#include "messenger_gateway_client/testing/fake_gateway.h"
#include "messenger_registration/relays.h"
#include "network_fixture.h"

namespace app_lib {
namespace {

namespace swarm_testing = messenger_app::swarm_routing::testing;

// Sets an environment variable for the life of the guard.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class NetworkCommands : public testing::NetworkFixture {};

TEST_F(NetworkCommands, EveryNetworkCommandIsRefusedWhileAChangeWaits) {
  open();
  auto held = begin_network_operation(*state);
  ASSERT_TRUE(held.has_value());
  (void)state->lock()->network_activity->admit_change({.relay_address = "https://x.example"});
  const std::string refusal(kNetworkChangeInProgress);
  EXPECT_EQ(active_transport(*state).error(), refusal);
  EXPECT_EQ(relay_health(*state).error(), refusal);
  EXPECT_EQ(onion_route(*state).error(), refusal);
  EXPECT_EQ(set_require_token(*state, true).error(), refusal);
  EXPECT_EQ(network_relays(*state).error(), refusal);
}

TEST_F(NetworkCommands, LockedProfile) {
  EXPECT_EQ(transport_options(*state).error(), "locked");
  EXPECT_EQ(active_transport(*state).error(), "locked");
  EXPECT_EQ(onion_route(*state).error(), "locked");
  EXPECT_EQ(anti_spam_token_count(*state).error(), "locked");
  EXPECT_EQ(set_require_token(*state, true).error(), "locked");
  EXPECT_EQ(network_relays(*state).error(), "не настроен шлюз (вкладка Настройки)");
  state->lock()->attachment_limit_cache.emplace("https://kept.example", 5);
  EXPECT_EQ(wire_json::to_json(relay_health(*state).value()),
            R"({"online":false,"url":"","blobs":false,"official":false,"send_ready":false,)"
            R"("send_path":"locked","tls_pin":null})");
  EXPECT_EQ(state->lock()->attachment_limit_cache,
            (std::pair<std::string, uint64_t>{"https://kept.example", 5}));
  // Every lease was given back.
  EXPECT_TRUE(state->lock()->network_activity->admit_change({}).apply_now.has_value());
}

TEST_F(NetworkCommands, NothingToProbeOrNoMailboxSendsNothing) {
  open();
  EXPECT_EQ(active_transport(*state).value(),
            (ActiveTransport{.reason = "нет релея для проверки"}));
  EXPECT_EQ(anti_spam_token_count(*state).value(), 0u);
  put("my_mailbox", "mailbox-a");
  EXPECT_EQ(set_require_token(*state, true).error(), kMailboxNotPublished);
  RelayHealth health = relay_health(*state).value();
  EXPECT_EQ(health.send_path, "no-relay");
  EXPECT_FALSE(health.online);
}

TEST_F(NetworkCommands, RelayRefusedForCleartextClearsTheCache) {
  open();
  ASSERT_TRUE(save_relay_settings(messenger_app::face::core_session(), *state->lock()->db,
                                  "http://127.0.0.1:9", false, "", false)
                  .has_value());
  put(messenger_app::testing::kNetworkSettingsKey,
      R"({"relay_url":"http://relay.example"})");  // stored by hand
  state->lock()->attachment_limit_cache.emplace("http://relay.example", 5);
  RelayHealth health = relay_health(*state).value();
  EXPECT_EQ(health.url, "https://relay.example");
  EXPECT_FALSE(health.online);
  EXPECT_EQ(health.tls_pin, "NoPin");
  EXPECT_EQ(health.send_path, "self-host");
  EXPECT_TRUE(health.send_ready);  // the self-hosted relay is loopback
  EXPECT_EQ(state->lock()->attachment_limit_cache, std::nullopt);
}

TEST_F(NetworkCommands, LadderOfEachKindOfIdentity) {
  ScopedEnv no_vpn("TAVRIN_VPN_CONFIGURED", nullptr);
  ScopedEnv no_vpn_if("TAVRIN_VPN_IF", nullptr);
  open();
  const TransportRow direct{"direct", "Прямой (clearnet)"};
  EXPECT_EQ(transport_options(*state).value(), (TransportOptions{false, {direct}}));
  {
    ScopedEnv vpn("TAVRIN_VPN_CONFIGURED", "True");
    EXPECT_EQ(transport_options(*state).value(),
              (TransportOptions{false, {direct, {"vpn", "VPN (WireGuard)"}}}));
  }
  testing::store_relay_settings(*state->lock()->db, PersistedSettings{.use_proxy = true});
  EXPECT_EQ(
      wire_json::to_json(transport_options(*state).value()),
      R"j({"ghost":false,"ladder":[{"kind":"socks5","label":"Только Onion (SOCKS5/Tor)"}]})j");
  put("account_kind", "max");
  EXPECT_EQ(wire_json::to_json(transport_options(*state).value()), R"({"ghost":true,"ladder":[]})");
}

// The active transport is the first rung of the identity's ladder through which the relay
// answers: a Vazovo identity never settles for the direct one, and a chosen proxy is the only
// way tried.
TEST_F(NetworkCommands, ActiveTransportIsTheFirstRungThatReachesTheRelay) {
  messenger_app::face::testing::FakeSession core;
  stored_services.face_session = &core;
  messenger_app::face::testing::FakeNetwork& network = core.fake_network;
  open();
  // The core's profiles are the fake's here: the account kind it answers is the stored one.
  core.fake_profiles.kind = "private";
  ASSERT_TRUE(save_relay_settings(messenger_app::face::core_session(), *state->lock()->db,
                                  "https://relay.example", false, "", false));
  struct Case {
    const char* what;
    bool vpn;
    std::vector<std::string> reaching;
    ActiveTransport active;
  };
  const Case open_identity[] = {
      {"nothing reaches", false, {}, {.ghost = false, .reason = std::string(kNetworkUnreachable)}},
      {"direct", false, {"direct", "vpn"}, {.active = true, .ghost = false, .kind = "direct"}},
      {"only the VPN", true, {"vpn"}, {.active = true, .ghost = false, .kind = "vpn"}},
      {"a VPN not configured",
       false,
       {"vpn"},
       {.ghost = false, .reason = std::string(kNetworkUnreachable)}},
  };
  for (const auto& c : open_identity) {
    network.vpn = c.vpn;
    network.reaching = c.reaching;
    EXPECT_EQ(active_transport(*state).value(), c.active) << c.what;
  }
  put("account_kind", "max");
  core.fake_profiles.kind = "max";
  network.reaching = {"direct"};
  EXPECT_EQ(active_transport(*state).value(),
            (ActiveTransport{.ghost = true, .reason = std::string(kNoSafeTransport)}));
  put("account_kind", "open");
  core.fake_profiles.kind = "open";
  testing::store_relay_settings(
      *state->lock()->db,
      PersistedSettings{.relay_url = "https://relay.example", .use_proxy = true});
  network.reaching = {"direct"};
  EXPECT_EQ(
      active_transport(*state).value(),
      (ActiveTransport{.ghost = false, .kind = "socks5", .reason = std::string(kChosenProxyDown)}));
  network.reaching = {"socks5"};
  EXPECT_EQ(active_transport(*state).value(),
            (ActiveTransport{.active = true, .ghost = false, .kind = "socks5", .reason = ""}));
  stored_services.face_session = nullptr;
}

TEST_F(NetworkCommands, BridgesOfTheVerifiedListObfs4First) {
  ScopedEnv vpn("TAVRIN_VPN_CONFIGURED", "1");
  open("max");
  auto plain = swarm_testing::endpoint("relay-0", "https://r0.example");
  plain.bridge = "meek 192.0.2.1:80";
  auto obfs4 = swarm_testing::endpoint("relay-1", "https://r1.example");
  obfs4.bridge = "  obfs4 192.0.2.2:443 cert=abc";
  auto none = swarm_testing::endpoint("relay-2", "https://r2.example");
  auto key = swarm_testing::generated_key();
  auto list = swarm_testing::signed_list_v1(key, {plain, obfs4, none, plain});
  {
    auto backend = state->lock();
    auto pub = key.public_key_bytes();
    ASSERT_TRUE(
        messenger_store::put_blob(store_of(*backend->db), "relay_list_pub", pub).has_value());
  }
  put("relay_list_v1", wire_json::to_json(list));
  EXPECT_EQ(wire_json::to_json(transport_options(*state).value()),
            R"j({"ghost":true,"ladder":[{"kind":"obfs4","label":"obfs4-мост"},)j"
            R"j({"kind":"bridge","label":"мост (PT)"},{"kind":"bridge","label":"мост (PT)"},)j"
            R"j({"kind":"vpn","label":"VPN (WireGuard)"}]})j");
}

TEST_F(NetworkCommands, StakedRelaysFromTheBackupWhileThePrimaryIsDown) {
  open();
  messenger_gateway_client::testing::FakeGateway backup;
  backup.answer_json("/server/info",
                     messenger_gateway_client::testing::server_info_body(
                         "testnet", swarm_testing::accepted_test_chain().genesis_hex));
  backup.answer_json(
      "/network/relays",
      R"({"height":42,"relay_reward_active":true,"relays":[{"relay_id":"r1","status":"active",)"
      R"("stake":{"txid":"ab","vout":1,"amount":"10.5","amount_sat":1050000000},)"
      R"("register_height":7},{"relay_id":"r2","status":"unlocking"}]})");
  ASSERT_TRUE(set_gateway(*state, "http://127.0.0.1:1", "", backup.base()).has_value());

  auto list = network_relays(*state);
  ASSERT_TRUE(list.has_value()) << list.error();
  EXPECT_EQ(wire_json::to_json(*list),
            R"({"height":42,"relay_reward_active":true,"next_payee":null,"relays":[)"
            R"({"relay_id":"r1","status":"active","payout_address":"","payout_key_hash":"",)"
            R"("owner_key_hash":"","stake":{"txid":"ab","vout":1,"amount":"10.5",)"
            R"("amount_sat":1050000000},"register_height":7,"deregister_height":0,)"
            R"("unlock_height":0,"last_paid_height":0,"income_epoch":"","income_epoch_sat":0,)"
            R"("income_epoch_index":0},{"relay_id":"r2","status":"unlocking","payout_address":"",)"
            R"("payout_key_hash":"","owner_key_hash":"","stake":null,"register_height":0,)"
            R"("deregister_height":0,"unlock_height":0,"last_paid_height":0,"income_epoch":"",)"
            R"("income_epoch_sat":0,"income_epoch_index":0}]})");
  {
    auto backend = state->lock();
    EXPECT_EQ(backend->face().registration().active_gateway_status(*backend->db),
              (std::pair<std::string, std::string>{"backup", backup.base()}));
  }
  EXPECT_EQ(relay_settings(*state).value().active_gateway_slot, "backup");
}

}  // namespace
}  // namespace app_lib
