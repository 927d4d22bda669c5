// The desktop's network commands against real relay processes on 127.0.0.1, called as the
// dispatcher calls them: relay health with the limit cache, a pin mismatch, the transport probe
// direct, refused for a Vazovo identity without bridges and through a bridge client (a loopback
// SOCKS5 stand-in at TAVRIN_PT_SOCKS), and the token demand set on the relay.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "app_lib/network/relay_health.h"
#include "app_lib/network/token_commands.h"
#include "app_lib/network/transport_commands.h"
#include "base/bytes.h"
#include "base/canonical.h"
#include "http/testing/handlers.h"
#include "json/codec.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/swarm_routing/pin_book.h"
#include "messenger_app/swarm_routing/relay_list_store.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_client/testing/fake_relay.h"
#include "network_fixture.h"
#include "relay_process.h"
#include "relay_swarm.h"

namespace e2e {
namespace {

namespace proto = messenger_relay_protocol;
namespace swarm_routing = messenger_app::swarm_routing;
using app_lib::ActiveTransport;
using app_lib::RelayHealth;
using messenger_relay_client::RelayClient;
using messenger_relay_client::TransportConfig;

// A stranger's first envelope into `mailbox`, with a token no issuer signed.
proto::EnqueueRequest first_contact(const std::string& mailbox, const std::string& envelope_id) {
  // The test sets a demand, sends this request to the relay directly and looks at the answer, so
  // the rest has to be acceptable: with the demand off the same fields are taken, with it on they
  // end in Unauthorized. The 300-byte blob fits its 1024-byte bucket, and the lifetime of 86400
  // seconds is one day.
  proto::EnqueueRequest request;
  request.envelope.header.protocol_version = 3;
  request.envelope.header.envelope_id = envelope_id;
  request.envelope.header.recipient_mailbox = mailbox;
  request.envelope.header.nonce.assign(24, 0x11);
  request.envelope.header.size_bucket = 1024;
  request.envelope.header.ttl_secs = 86400;
  request.envelope.payload.sealed_blob.assign(300, 0x42);
  request.sender_blind_token.assign(16, 0x07);
  return request;
}

// The helpers write into the profile behind `state`, so a test calls open() first and then names a
// relay, a list or an identity. The commands read those stored values when they are called, which
// is why a test can change one between two calls and compare the answers.
class NetworkCommandsE2e : public app_lib::testing::NetworkFixture {
 protected:
  // Environment variables belong to the whole process, so a value inherited from the shell or left
  // by another test would change which transport the commands choose. Clearing them makes each
  // test start from no VPN setting and no bridge client.
  void SetUp() override {
    ::unsetenv("TAVRIN_VPN_CONFIGURED");
    ::unsetenv("TAVRIN_VPN_IF");
    ::unsetenv("TAVRIN_PT_SOCKS");
  }
  void TearDown() override { ::unsetenv("TAVRIN_PT_SOCKS"); }

  // An ASSERT in a helper returns only from the helper; the calling test runs on unless it wraps
  // the call in ASSERT_NO_FATAL_FAILURE. The temporary from state->lock() lives until the end of
  // the whole expression, so the profile stays locked while the settings are saved.
  void use_relay(const std::string& base) {
    ASSERT_TRUE(app_lib::save_relay_settings(messenger_app::face::core_session(),
                                             *state->lock()->db, base, false, "", false)
                    .has_value());
  }
  std::optional<PlainRelay> relay_with(const std::string& toml) {
    std::string path = (dir_.path() / "relay.toml").string();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the relay process reads it. Port 0 lets the system pick free ports, so relays
    // running side by side do not collide; `toml` follows the two addresses as further lines.
    std::ofstream(path) << "listen_addr = \"127.0.0.1:0\"\nmetrics_listen_addr = \"127.0.0.1:0\"\n"
                        << toml;
    return start_plain_relay({{"TAVRIN_RELAY_CONFIG", path}});
  }
  // A verified version 1 list of `entries`, stored now: the relays the swarm is resolved from.
  void store_fresh_list(const std::vector<messenger_registration::relays::RelayEndpoint>& entries) {
    // The key is made afresh for each list, so its public half has to be stored with the list: a
    // signature checked against a key from an earlier call would not verify.
    auto key = swarm_routing::testing::generated_key();
    auto pub = key.public_key_bytes();
    put(swarm_routing::kV1ListKey,
        wire_json::to_json(swarm_routing::testing::signed_list_v1(key, entries)));
    auto backend = state->lock();
    ASSERT_TRUE(messenger_store::put_blob(store_of(*backend->db), swarm_routing::kV1PubKey, pub)
                    .has_value());
    // The time is kept as eight big-endian bytes of Unix seconds. The current time makes the list
    // fresh enough to resolve a swarm from, unlike the one store_bridges writes.
    uint8_t now[8];
    base::store_be64(now, uint64_t(std::time(nullptr)));
    ASSERT_TRUE(
        messenger_store::put_blob(store_of(*backend->db), swarm_routing::kV1StoredAtKey, now)
            .has_value());
  }
  // A verified version 1 list too old to resolve a swarm, read for its bridge lines.
  void store_bridges(std::vector<std::string> lines) {
    // Each line gets an entry of its own with a distinct id and address: two lines give relay-0 at
    // r0.example and relay-1 at r1.example. The order of `lines` is the order of the entries.
    std::vector<messenger_registration::relays::RelayEndpoint> entries;
    for (size_t i = 0; i < lines.size(); ++i) {
      auto entry = swarm_routing::testing::endpoint("relay-" + std::to_string(i),
                                                    "https://r" + std::to_string(i) + ".example");
      entry.bridge = lines[i];
      entries.push_back(std::move(entry));
    }
    auto key = swarm_routing::testing::generated_key();
    auto pub = key.public_key_bytes();
    put(swarm_routing::kV1ListKey, wire_json::to_json(swarm_routing::testing::signed_list_v1(key, entries)));
    auto backend = state->lock();
    ASSERT_TRUE(messenger_store::put_blob(store_of(*backend->db), swarm_routing::kV1PubKey, pub)
                    .has_value());
    // Read as big-endian this is 1, one second after the Unix epoch, so the list is stale at any
    // real clock time. With a current time here the placeholder relays would count as the swarm
    // and the probe would go to them instead of the profile's own relay.
    uint8_t long_ago[8] = {0, 0, 0, 0, 0, 0, 0, 1};
    ASSERT_TRUE(
        messenger_store::put_blob(store_of(*backend->db), swarm_routing::kV1StoredAtKey, long_ago)
            .has_value());
  }
};

TEST_F(NetworkCommandsE2e, RelayHealthOnlineKeepsTheLimitLessTheAllowance) {
  // Ten bytes is less than the allowance taken off the limit, so the cached value below has to
  // stop at 0; an unsigned subtraction that wrapped would leave a huge limit instead.
  auto relay = relay_with("max_attachment_bytes = 10\n");
  ASSERT_TRUE(relay);
  open();
  use_relay(relay->base);
  RelayHealth health = app_lib::relay_health(*state).value();
  EXPECT_TRUE(health.online);
  EXPECT_EQ(health.url, relay->base);
  EXPECT_EQ(health.tls_pin, std::nullopt);
  EXPECT_EQ(health.send_path, "self-host");
  EXPECT_TRUE(health.send_ready);
  EXPECT_EQ(state->lock()->attachment_limit_cache, (std::pair<std::string, uint64_t>{relay->base, 0}));

  // The relay dies without any change to the profile, so the second call differs only in what it
  // reaches. The cached limit must go with it: the pair is dropped altogether, not kept from the
  // last good answer.
  relay->process->kill_hard();
  health = app_lib::relay_health(*state).value();
  EXPECT_FALSE(health.online);
  EXPECT_EQ(health.tls_pin, std::nullopt);
  EXPECT_EQ(state->lock()->attachment_limit_cache, std::nullopt);
}

TEST_F(NetworkCommandsE2e, PinnedRelayPresentingAnotherKeyIsAPinMismatch) {
  RelaySwarm swarm(1);
  open();
  use_relay(swarm.base(0));
  // A digest filled with one repeated byte cannot match the key the running relay presents. The
  // relay itself is up, so a failure here comes from the pin, and tls_pin tells it apart from a
  // dead relay, for which the test above expects nullopt.
  messenger_relay_client::Sha256 other{};
  other.fill(0x5a);
  std::vector<std::pair<std::string, messenger_relay_client::RelayTlsPin>> pins = {
      {swarm.base(0), {other, std::nullopt}}};
  swarm_routing::pin_book().record(pins);

  RelayHealth health = app_lib::relay_health(*state).value();
  EXPECT_FALSE(health.online);
  EXPECT_EQ(health.url, swarm.base(0));
  EXPECT_EQ(health.tls_pin, "PinMismatch");
}

TEST_F(NetworkCommandsE2e, ActiveTransportDirectAndNoneForAVazovoIdentityWithoutBridges) {
  auto relay = start_plain_relay();
  ASSERT_TRUE(relay);
  open();
  use_relay(relay->base);
  EXPECT_EQ(wire_json::to_json(app_lib::active_transport(*state).value()),
            R"({"active":true,"ghost":false,"kind":"direct"})");

  // A Vazovo identity is never probed directly: its relay sees no connection at all.
  messenger_relay_client::testing::FakeRelay watched(
      messenger_relay_client::testing::FakeAnswer{.body = "{}"});
  // The counting relay replaces the real one before the identity changes, so a direct probe by
  // mistake would show up in accepted(). Checking only the returned reason would miss a connection
  // made and then discarded.
  use_relay(watched.base());
  put("account_kind", "max");
  EXPECT_EQ(app_lib::active_transport(*state).value(),
            (ActiveTransport{.ghost = true, .reason = std::string(app_lib::kNoSafeTransport)}));
  EXPECT_EQ(watched.accepted(), 0);
}

TEST_F(NetworkCommandsE2e, BridgeClientCarriesTheProbeToTheRelay) {
  auto relay = start_plain_relay();
  ASSERT_TRUE(relay);
  uint16_t relay_port = uint16_t(std::stoi(relay->base.substr(relay->base.rfind(':') + 1)));
  // The log is shared with the handler, which runs inside the server, so the test can read the
  // requested targets after the probe.
  auto log = std::make_shared<http::testing::SocksLog>();
  http::testing::LoopbackServer bridge_client(
      http::testing::socks5_handler(log, http::testing::relay_to(relay_port)));
  open("max");
  use_relay(relay->base);
  // The two lines are of different kinds, so the kind reported below shows which one was used:
  // obfs4, the second, and not meek.
  store_bridges({"meek 192.0.2.1:80", "obfs4 192.0.2.2:443 cert=abc"});

  // Without a bridge client every rung is skipped, and nothing is sent.
  EXPECT_EQ(app_lib::active_transport(*state).value(),
            (ActiveTransport{.ghost = true, .reason = std::string(app_lib::kNoSafeTransport)}));

  std::string socks = "127.0.0.1:" + std::to_string(bridge_client.port());
  ::setenv("TAVRIN_PT_SOCKS", socks.c_str(), 1);
  EXPECT_EQ(wire_json::to_json(app_lib::active_transport(*state).value()),
            R"({"active":true,"ghost":true,"kind":"obfs4"})");
  // One entry means one request through the bridge client over the whole test. Its target is the
  // relay's own address and port and not that of a bridge line, so the probe's destination really
  // was the relay.
  ASSERT_EQ(log->targets().size(), 1u);
  EXPECT_EQ(log->targets()[0].host, "127.0.0.1");
  EXPECT_EQ(log->targets()[0].port, relay_port);
}

TEST_F(NetworkCommandsE2e, TheOwnMailboxSwarmIsProbedAndRoutedOver) {
  RelaySwarm swarm(3);
  open();
  use_relay("https://127.0.0.1:1");  // the profile's own relay is down
  put("my_mailbox", "mailbox-own");
  ASSERT_NO_FATAL_FAILURE(store_fresh_list(swarm.endpoints()));

  EXPECT_EQ(wire_json::to_json(app_lib::active_transport(*state).value()),
            R"({"active":true,"ghost":false,"kind":"direct"})");
  // An open identity's transport does not go along onion routes: no route is formed.
  app_lib::OnionRouteView route = app_lib::onion_route(*state).value();
  EXPECT_FALSE(route.active);
  RelayHealth health = app_lib::relay_health(*state).value();
  // The send path and `online` are judged separately: the swarm makes sending ready although the
  // profile's own relay does not answer.
  EXPECT_EQ(health.send_path, "swarm");
  EXPECT_TRUE(health.send_ready);
  EXPECT_FALSE(health.online);  // the profile's own relay

  // With the whole swarm stopped and the own relay already down, nothing is left to answer. The
  // reason is now an unreachable network and not a lack of a safe transport, because an open
  // identity was allowed to try directly.
  for (size_t i = 0; i < swarm.size(); ++i) swarm.stop(i);
  EXPECT_EQ(app_lib::active_transport(*state).value(),
            (ActiveTransport{.ghost = false, .reason = std::string(app_lib::kNetworkUnreachable)}));
}

TEST_F(NetworkCommandsE2e, TokenDemandIsSetOnTheOwnMailboxRelay) {
  auto relay = start_plain_relay();
  ASSERT_TRUE(relay);
  open();
  use_relay(relay->base);
  const std::string mailbox = "mailbox-own";
  const base::Bytes owner = base::to_bytes(std::string_view("own owner token"));
  auto direct = RelayClient::with_transport(relay->base, TransportConfig::direct()).value();
  ASSERT_TRUE(register_mailbox(direct, mailbox, owner));

  put("my_mailbox", mailbox);
  // The mailbox was registered under `owner`, so the relay refuses a change under any other token,
  // and the command passes that refusal on. The right token is stored next, and the same call
  // succeeds.
  put("owner_token", "another token");
  EXPECT_EQ(app_lib::set_require_token(*state, true).error(), "Unauthorized");
  put("owner_token", base::as_text(owner));
  ASSERT_TRUE(app_lib::set_require_token(*state, true).has_value());

  // One request, envelope id included, is sent both times, so only the demand differs between the
  // refusal and the acceptance.
  const proto::EnqueueRequest request = first_contact(mailbox, "first-contact");
  EXPECT_EQ(direct.enqueue_envelope(request).error(),
            messenger_relay_client::RelayClientError::Kind::Unauthorized);

  ASSERT_TRUE(app_lib::set_require_token(*state, false).has_value());
  EXPECT_TRUE(direct.enqueue_envelope(request).has_value());
}

// A profile with no relay of its own published its mailbox on every relay of its swarm, where a
// stranger may write first at any of them: the demand for a token reaches each, and so does its
// end. Without a swarm either, nothing is asked.
TEST_F(NetworkCommandsE2e, TokenDemandWithoutAnOwnRelayIsSetOnEveryRelayOfTheOwnSwarm) {
  auto relays = start_plain_relays(3);
  ASSERT_TRUE(relays);
  open();
  const std::string mailbox = "mailbox-own";
  const base::Bytes owner = base::to_bytes(std::string_view("own owner token"));
  put("my_mailbox", mailbox);
  put("owner_token", base::as_text(owner));
  // This has to come before the list is stored: with neither an own relay nor a swarm the command
  // has nowhere to send the demand and says so.
  EXPECT_EQ(app_lib::set_require_token(*state, true).error(), app_lib::kNoRelayConfigured);

  std::vector<messenger_registration::relays::RelayEndpoint> entries;
  std::vector<RelayClient> clients;
  for (size_t i = 0; i < relays->size(); ++i) {
    const std::string& base = (*relays)[i].base;
    entries.push_back(swarm_routing::testing::endpoint("relay-" + std::to_string(i), base));
    clients.push_back(RelayClient::with_transport(base, TransportConfig::direct()).value());
    // The owner token counts only where the mailbox is registered, so it is registered on each of
    // the three before the list makes them the swarm.
    ASSERT_TRUE(register_mailbox(clients.back(), mailbox, owner));
  }
  ASSERT_NO_FATAL_FAILURE(store_fresh_list(entries));

  ASSERT_TRUE(app_lib::set_require_token(*state, true).has_value());
  // The command gives one result for the whole swarm, so each relay is asked directly; a demand
  // that reached only the first would pass the check above and fail here.
  for (size_t i = 0; i < clients.size(); ++i)
    EXPECT_EQ(
        clients[i].enqueue_envelope(first_contact(mailbox, "refused-" + std::to_string(i))).error(),
        messenger_relay_client::RelayClientError::Kind::Unauthorized)
        << (*relays)[i].base;

  ASSERT_TRUE(app_lib::set_require_token(*state, false).has_value());
  // New envelope ids keep these sends apart from the refused ones, and each relay has to accept
  // again, so the end of the demand is shown to reach all three.
  for (size_t i = 0; i < clients.size(); ++i)
    EXPECT_TRUE(clients[i]
                    .enqueue_envelope(first_contact(mailbox, "taken-" + std::to_string(i)))
                    .has_value())
        << (*relays)[i].base;
}

}  // namespace
}  // namespace e2e
