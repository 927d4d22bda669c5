// The LAN mailbox commands of the interface over a mailbox swarm of two real
// tavrin-relay-server processes on ephemeral loopback ports, called as the page calls them on a
// real session state: the prekey publication to the swarm (and its failure once both are down),
// a probe taken by the relay that knows the mailbox after the other refused it, and a receive
// that counts an envelope held by both relays once, with the stored owner token, acknowledging
// nothing; and an onion-only account, which reaches the relays and the registry of its relay
// list through the onion proxy (a SOCKS5 stand-in on loopback) or not at all.
#include <gtest/gtest.h>

#include <memory>

#include "app_lib/lan/lan_config.h"
#include "app_lib/lan/mailbox_exchange.h"
#include "app_lib/lan_commands/mailbox_commands.h"
#include "app_lib/testing/unlock_steps_fake.h"
#include "base/encoding.h"
#include "http/testing/handlers.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/relay_coordinator/diagnostic_probe.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/memory_keystore.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_client/testing/fake_relay.h"
#include "messenger_store/kv.h"
#include "relay_process.h"

namespace e2e {
namespace {

namespace proto = messenger_relay_protocol;
namespace t = messenger_app::testing;
using messenger_relay_client::RelayClient;

constexpr std::string_view kPublished = "mb-lan-published";
constexpr std::string_view kProbed = "mb-lan-probed";
constexpr std::string_view kHeld = "mb-lan-held";
constexpr std::string_view kOwner = "owner-lan";

RelayClient client_of(const std::string& base) {
  return RelayClient::with_transport(base, {}).value();
}

class LanCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    messenger_app::swarm_routing::testing::accepted_test_chain();
    auto started = start_plain_relays(2);
    ASSERT_TRUE(started);
    relays_ = std::move(*started);
    app_.manage(state_);
    auto backend = state_->lock();
    std::filesystem::create_directories(backend->profile_dir);
    backend->db = messenger_app::face::profile_over(MUST(
        messenger_store::EncryptedDb::open(backend->profile_dir / "profile.db", t::test_key(5))));
    auto& db = *backend->db;
    ASSERT_TRUE(messenger_store::put_blob(store_of(db), "account_kind", base::as_bytes("open")));
    MUST(messenger_app::messaging::ensure_device_identity(store_of(db)));
    ASSERT_TRUE(messenger_app::swarm_routing::testing::store_swarm_of_bases(
        store_of(db), {relays_[0].base, relays_[1].base}));
  }
  ~LanCommands() override { app_lib::lock_backend(*state_->lock()); }

  // The mailbox's swarm in its order of preference.
  std::vector<std::string> swarm_of(std::string_view mailbox) {
    auto backend = state_->lock();
    return app_lib::lan::profile_swarm(messenger_app::face::core_session(), *backend->db,
                                       backend->relay_target().transport, mailbox);
  }

  std::vector<PlainRelay> relays_;
  t::TempDir root_;
  t::MemoryKeystore keystore_;
  app_lib::testing::RecordingUnlockSteps services_;
  std::shared_ptr<app_lib::AppState> state_ = std::make_shared<app_lib::AppState>(
      root_.path(), root_.path() / "alice", std::vector<std::filesystem::path>{}, keystore_,
      services_.session(), services_);
  app_lib::AppHandle app_ = app_lib::AppHandle::headless();
};

TEST_F(LanCommands, PublishReachesTheWholeSwarm) {
  auto answer = app_lib::lan_publish(app_, std::string(kPublished), "any owner");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "published real prekeys to the 2-relay swarm");
  for (const auto& relay : relays_) {
    auto bundle = client_of(relay.base).fetch_prekey_bundle({std::string(kPublished), "peer"});
    EXPECT_TRUE(bundle) << relay.base;
  }

  // With no relay of the swarm up the failure is answered as a line of its own.
  for (auto& relay : relays_) relay.process->kill_hard();
  auto failed = app_lib::lan_publish(app_, "mb-lan-unpublished", "any owner");
  ASSERT_TRUE(failed) << failed.error();
  EXPECT_EQ(*failed, "publish failed: Relay(RelayUnavailable)");
}

TEST_F(LanCommands, SendIsTakenByTheSecondRelayWhenTheFirstRefuses) {
  const auto swarm = swarm_of(kProbed);
  ASSERT_EQ(swarm.size(), 2u);
  // Only the second relay of the swarm knows the mailbox.
  ASSERT_TRUE(register_mailbox(client_of(swarm[1]), kProbed, base::to_bytes(kOwner)));
  auto sent = app_lib::lan_send(app_, std::string(kProbed), "are you there?");
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_TRUE(sent->starts_with("sent fp=")) << *sent;
  EXPECT_TRUE(sent->ends_with(" via=" + swarm[1])) << *sent;

  auto unknown = app_lib::lan_send(app_, "mb-lan-nowhere", "hello");
  EXPECT_EQ(unknown.error(), "send failed (swarm size 2)");
}

TEST_F(LanCommands, ReceiveCountsAnEnvelopeHeldTwiceOnceWithTheStoredOwnerToken) {
  const proto::EnqueueRequest request = messenger_app::relay_coordinator::probe_request(
      kHeld, "held twice", messenger_app::relay_coordinator::kProbeSenderToken);
  for (const auto& relay : relays_) {
    ASSERT_TRUE(register_mailbox(client_of(relay.base), kHeld, base::to_bytes(kOwner)));
    ASSERT_TRUE(client_of(relay.base).enqueue_envelope(request)) << relay.base;
  }
  const std::string expected =
      "count=1 fps=[" + messenger_app::relay_coordinator::fp(request.envelope.payload.sealed_blob) +
      "]";

  // Without a stored token the argument is sent: a wrong one finds nothing.
  EXPECT_EQ(app_lib::lan_recv(app_, std::string(kHeld), "not-the-owner").value(), "count=0 fps=[]");
  ASSERT_TRUE(messenger_store::put_blob(store_of(*state_->lock()->db), "owner_token",
                                        base::as_bytes(kOwner)));
  EXPECT_EQ(app_lib::lan_recv(app_, std::string(kHeld), "not-the-owner").value(), expected);
  // Nothing was acknowledged: the same again.
  EXPECT_EQ(app_lib::lan_recv(app_, std::string(kHeld), "not-the-owner").value(), expected);
}

TEST_F(LanCommands, AnOnionOnlyAccountReachesTheRelaysOnlyThroughTheOnionProxy) {
  ASSERT_TRUE(messenger_store::put_blob(store_of(*state_->lock()->db), "account_kind",
                                        base::as_bytes("max")));
  const auto swarm = swarm_of(kProbed);
  ASSERT_EQ(swarm.size(), 2u);
  for (const auto& base : swarm)
    ASSERT_TRUE(register_mailbox(client_of(base), kProbed, base::to_bytes(kOwner)));
  const proto::EnqueueRequest held = messenger_app::relay_coordinator::probe_request(
      kProbed, "held", messenger_app::relay_coordinator::kProbeSenderToken);
  ASSERT_TRUE(client_of(swarm[0]).enqueue_envelope(held));
  ASSERT_TRUE(messenger_store::put_blob(store_of(*state_->lock()->db), "owner_token",
                                        base::as_bytes(kOwner)));

  // Without the onion proxy no relay is reached, though each would take the probe.
  EXPECT_EQ(app_lib::lan_send(app_, std::string(kProbed), "hello").error(),
            "send failed (swarm size 2)");
  EXPECT_EQ(app_lib::lan_recv(app_, std::string(kProbed), "o").value(), "count=0 fps=[]");
  auto unpublished = app_lib::lan_publish(app_, std::string(kPublished), "o");
  ASSERT_TRUE(unpublished) << unpublished.error();
  EXPECT_TRUE(unpublished->starts_with("publish failed: ")) << *unpublished;
  for (const auto& base : swarm)
    EXPECT_FALSE(client_of(base).fetch_prekey_bundle({std::string(kPublished), "peer"})) << base;

  // With it, every request goes through the proxy, which is asked for the relay it reaches.
  auto asked = std::make_shared<http::testing::SocksLog>();
  http::testing::LoopbackServer proxy(
      http::testing::socks5_handler(asked, [asked](http::testing::Connection& c) {
        http::testing::relay_to(asked->targets().back().port)(c);
      }));
  state_->lock()->arti.emplace("socks5h://127.0.0.1:" + std::to_string(proxy.port()), [] {});
  auto sent = app_lib::lan_send(app_, std::string(kProbed), "through the proxy");
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_TRUE(sent->ends_with(" via=" + swarm[0])) << *sent;
  EXPECT_TRUE(app_lib::lan_recv(app_, std::string(kProbed), "o")->starts_with("count=2 "));
  const auto targets = asked->targets();
  ASSERT_FALSE(targets.empty());
  for (const auto& target : targets)
    EXPECT_TRUE(swarm[0].ends_with(":" + std::to_string(target.port)) ||
                swarm[1].ends_with(":" + std::to_string(target.port)))
        << target.host << ":" << target.port;
  state_->lock()->arti.reset();
}

// An onion-only account refreshes its relay list through the onion proxy (a SOCKS5 stand-in on
// loopback) or not at all: from a registry signing a list of the two relays, and then from the
// relays of that list too, each behind a forwarder that counts the connections it takes. Every
// connection any of them took came through the proxy.
TEST_F(LanCommands, AnOnionOnlyAccountRefreshesItsRelayListOnlyThroughTheOnionProxy) {
  namespace st = messenger_app::swarm_routing::testing;
  std::vector<std::unique_ptr<http::testing::LoopbackServer>> fronts;
  std::vector<st::RelayEndpoint> listed;
  for (const auto& relay : relays_) {
    const auto port = uint16_t(std::stoi(relay.base.substr(relay.base.rfind(':') + 1)));
    fronts.push_back(
        std::make_unique<http::testing::LoopbackServer>(http::testing::relay_to(port)));
    listed.push_back(st::endpoint("relay" + std::to_string(listed.size()), fronts.back()->base()));
  }
  const st::ListKeys keys;
  messenger_relay_client::testing::FakeRelay registry(messenger_relay_client::testing::FakeAnswer{
      .body = st::json_of(st::signed_list_v2(keys, listed))});
  {
    auto backend = state_->lock();
    ASSERT_TRUE(
        messenger_store::put_blob(store_of(*backend->db), "account_kind", base::as_bytes("max")));
    ASSERT_TRUE(app_lib::lan::configure(messenger_app::face::core_session(), *backend->db,
                                        registry.base(), base::to_hex(keys.root.public_key_bytes()),
                                        "", "testnet"));
  }
  const auto connections = [&] {
    int taken = registry.accepted();
    for (const auto& front : fronts) taken += front->accepted();
    return taken;
  };

  // Without the onion proxy nothing is asked.
  EXPECT_EQ(app_lib::lan_sync(app_).value(), "RegistryUnreachable");
  EXPECT_EQ(connections(), 0);

  auto asked = std::make_shared<http::testing::SocksLog>();
  http::testing::LoopbackServer proxy(
      http::testing::socks5_handler(asked, [asked](http::testing::Connection& c) {
        http::testing::relay_to(asked->targets().back().port)(c);
      }));
  state_->lock()->arti.emplace("socks5h://127.0.0.1:" + std::to_string(proxy.port()), [] {});
  EXPECT_EQ(app_lib::lan_sync(app_).value(), "Updated");
  EXPECT_GE(registry.accepted(), 1);
  // Again, now with the relays of the adopted list beside the registry.
  ASSERT_TRUE(app_lib::lan_sync(app_));
  for (const auto& front : fronts) EXPECT_GE(front->accepted(), 1) << front->base();
  EXPECT_EQ(connections(), int(asked->targets().size()));
  state_->lock()->arti.reset();
}

TEST_F(LanCommands, LockedTheCommandsAnswerLocked) {
  app_lib::lock(*state_);
  EXPECT_EQ(app_lib::lan_publish(app_, std::string(kPublished), "o").error(), "locked");
  EXPECT_EQ(app_lib::lan_send(app_, std::string(kProbed), "t").error(), "locked");
  EXPECT_EQ(app_lib::lan_recv(app_, std::string(kHeld), "o").error(), "locked");
}

}  // namespace
}  // namespace e2e
