// Ghost-mode delivery over three real relays on loopback that forward to each other: the route
// runs through the recipient mailbox's swarm, B's prekey bundle comes back sealed along it, a
// message sealed on the new session lands only in the terminal relay's mailbox and B opens it,
// a stopped middle relay leaves no route without the last one being asked, and sessions set up
// from B's bundle (fetched directly and along the route) carry first messages that B opens, as
// A's other device opens its copies of A's messages.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "http/testing/loopback_server.h"
#include "json/codec.h"
#include "messenger_app/delivery/enqueue_requests.h"
#include "messenger_app/messaging/padded_frame.h"
#include "messenger_app/onion/onion_route.h"
#include "messenger_app/outbound/bundle_session.h"
#include "messenger_app/outbound/onion_send.h"
#include "messenger_app/outbound/seal_enqueue.h"
#include "messenger_app/outbound/session_setup.h"
#include "messenger_app/self_fanout/self_fanout.h"
#include "messenger_app/swarm_routing/swarm_resolution.h"
#include "messenger_app/swarm_routing/swarm_sources.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/other_own_device.h"
#include "messenger_app/testing/outbound_fixture.h"
#include "messenger_crypto/encrypted_envelope.h"
#include "messenger_relay_client/relay_client.h"
#include "relay_process.h"

namespace e2e {
namespace {

namespace messaging = messenger_app::messaging;
namespace routing = messenger_app::swarm_routing;
namespace proto = messenger_relay_protocol;
namespace rc = messenger_relay_client;
using messaging::GhostPollRoute;
using messenger_app::testing::PeerDevice;
using messenger_app::testing::SenderProfile;

constexpr std::string_view kMailbox = "mailbox-of-bob";
const base::Bytes kOwner = {'b', 'o', 'b'};

rc::TransportConfig ghost() {
  rc::TransportConfig transport;
  transport.require_tls_hops = true;
  return transport;
}

rc::RelayClient client_of(const std::string& base) {
  return rc::RelayClient::with_transport(base, {}).value();
}

uint16_t port_of(const std::string& base) {
  return uint16_t(std::stoi(base.substr(base.rfind(':') + 1)));
}

// Carries each connection to 127.0.0.1:<upstream> byte for byte, so that the server's count of
// accepted connections tells how often the relay behind it was reached.
http::testing::Handler pass_through(uint16_t upstream) {
  return [upstream](http::testing::Connection& connection) {
    int up = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(upstream);
    if (::connect(up, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      pollfd ends[2] = {{connection.fd(), POLLIN, 0}, {up, POLLIN, 0}};
      char buffer[16384];
      bool open = true;
      while (open && ::poll(ends, 2, 2000) > 0) {
        for (int i = 0; i < 2 && open; ++i) {
          if (ends[i].revents == 0) continue;
          ssize_t n = ::recv(ends[i].fd, buffer, sizeof buffer, 0);
          open = n > 0 && ::send(ends[1 - i].fd, buffer, size_t(n), MSG_NOSIGNAL) == n;
        }
      }
    }
    ::close(up);
  };
}

class OnionDelivery : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3; ++i) {
      auto relay = start_plain_relay({{"TAVRIN_RELAY_FORWARD_ALLOW_LOOPBACK", "1"}});
      ASSERT_TRUE(relay);
      relays_.push_back(std::move(*relay));
    }
  }

  // A's profile knows the relays as the chain swarm, each at the base given for it.
  void store_swarm(const std::vector<std::string>& bases) {
    if (entries_.empty()) {
      for (const auto& base : bases)
        entries_.push_back(
            routing::testing::endpoint("relay" + std::to_string(entries_.size()), base));
    }
    for (size_t i = 0; i < bases.size(); ++i) entries_[i].https = bases[i];
    ASSERT_TRUE(routing::store_chain_swarm(a_.db(), routing::testing::fresh_chain_swarm(entries_))
                    .has_value());
  }
  std::vector<std::string> relay_bases() const {
    std::vector<std::string> out;
    for (const auto& relay : relays_) out.push_back(relay.base);
    return out;
  }
  // The relay of a swarm member's base.
  size_t relay_at(const std::string& base) const {
    for (size_t i = 0; i < relays_.size(); ++i)
      if (relays_[i].base == base) return i;
    ADD_FAILURE() << "no relay at " << base;
    return 0;
  }

  // Publishes B's bundle on every relay (B's mailbox lives on all three), each relay with two
  // one-time prekeys of its own, as a publication shares them out.
  void publish_b() {
    auto publication = b_.publication(2 * relays_.size());
    header_ = publication.header_blob();
    one_time_ = publication.one_time_blobs();
    for (size_t i = 0; i < relays_.size(); ++i) {
      proto::PublishPrekeysRequest request;
      request.bundle.mailbox = std::string(kMailbox);
      request.bundle.bundle_version = 1;
      request.bundle.generation = 1;
      request.bundle.signed_prekey_blob = header_;
      request.bundle.signed_prekey_sig = publication.signature_blob();
      request.bundle.one_time_prekeys = {one_time_[2 * i], one_time_[2 * i + 1]};
      request.owner_token = kOwner;
      ASSERT_TRUE(client_of(relays_[i].base).publish_prekeys(request).has_value())
          << relays_[i].base;
    }
  }

  // The text B reads from a sealed envelope that A's first message on a new session carries.
  std::optional<std::string> opened_by_b(base::ByteView sealed_blob, std::string_view id) {
    auto json = MUST(messenger_crypto::envelope_wrap::unwrap(b_.wrap, sealed_blob));
    auto olm = MUST(wire_json::from_json<messenger_crypto::EncryptedEnvelope>(json)).sealed;
    auto first = b_.identity.accept_inbound_first(olm, a_.own().curve25519_b64());
    if (!first) return std::nullopt;
    auto text = messaging::bound_plain(first->plaintext.view(), base::as_bytes(id));
    if (!text) return std::nullopt;
    return std::string(base::as_text(*text));
  }

  std::vector<proto::Envelope> held_at(const std::string& base) {
    return client_of(base).poll_mailbox({std::string(kMailbox), kOwner, {}, 10}).value();
  }

  std::vector<PlainRelay> relays_;
  std::vector<routing::testing::RelayEndpoint> entries_;
  SenderProfile a_;
  PeerDevice b_;
  base::Bytes header_;
  std::vector<base::Bytes> one_time_;
};

TEST_F(OnionDelivery, BsBundleComesBackSealedAndTheMessageLandsOnlyAtTheTerminal) {
  publish_b();
  store_swarm(relay_bases());
  const auto members = routing::swarm_bases(a_.db(), kMailbox, false).value();
  ASSERT_EQ(members.size(), 3u);

  auto [route, ttl] = messaging::ghost_poll_route_with_ttl(a_.db(), kMailbox, ghost());
  auto* onion = std::get_if<GhostPollRoute::Onion>(&route.value);
  ASSERT_TRUE(onion);
  ASSERT_EQ(onion->hops.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(onion->hops[i].base, members[i]);
    auto info = client_of(members[i]).relay_info().value();
    EXPECT_EQ(base::to_hex(onion->hops[i].onion_pubkey), info.onion_pubkey.value());
    EXPECT_EQ(ttl, messaging::fold_announced_ttl({info.message_ttl_secs}));
  }
  const std::string& terminal = members[2];

  // The fetch runs at the terminal: it hands out one of B's one-time prekeys, which the first
  // relay still holds.
  auto fetched = messaging::fetch_prekey_bundle_over_onion(onion->hops, kMailbox, ghost(), a_.db());
  ASSERT_TRUE(fetched) << debug(fetched.error());
  EXPECT_EQ(fetched->signed_prekey_blob, header_);
  ASSERT_TRUE(fetched->one_time_prekey_blob);
  EXPECT_NE(std::find(one_time_.begin(), one_time_.end(), *fetched->one_time_prekey_blob),
            one_time_.end());
  auto request = MUST(messaging::prekey_fetch_request(a_.db(), kMailbox));
  EXPECT_EQ(client_of(terminal).fetch_prekey_bundle(request).value().remaining_one_time + 1,
            client_of(members[0]).fetch_prekey_bundle(request).value().remaining_one_time);

  auto session = messaging::establish_outbound_from_fetch(*fetched, a_.db(), a_.own(), "bob");
  ASSERT_TRUE(session) << debug(session.error());
  auto sent = messaging::send_over_swarm_onion(
      onion->hops, ghost(), a_.db(), *session, "bob", "chat-bob", kMailbox, a_.history_key(),
      "m-onion-1", base::as_bytes(std::string_view("hello over three relays")), true, ttl);
  ASSERT_TRUE(sent) << debug(sent.error());
  EXPECT_EQ(*sent, messaging::ChatStatus::Degraded);
  EXPECT_EQ(a_.chat_rows("chat-bob"), "m-onion-1 out m-onion-1 Degraded hello over three relays\n");

  EXPECT_TRUE(held_at(members[0]).empty());
  EXPECT_TRUE(held_at(members[1]).empty());
  auto held = held_at(terminal);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].header.envelope_id, "m-onion-1");
  EXPECT_EQ(held[0].header.ttl_secs, ttl);

  EXPECT_EQ(opened_by_b(held[0].payload.sealed_blob, "m-onion-1"), "hello over three relays");
}

// The set-up walk against the real relays, directly and in ghost mode along the route; each
// new session's first sealed message opens at B.
TEST_F(OnionDelivery, SessionsSetUpDirectlyAndAlongTheRouteOpenAtB) {
  publish_b();
  store_swarm(relay_bases());
  const auto members = routing::swarm_bases(a_.db(), kMailbox, false).value();
  std::vector<rc::RelayClient> clients;  // in swarm order, as the senders pass them
  for (const auto& member : members) clients.push_back(client_of(member));

  struct Path {
    const char* name;
    rc::TransportConfig transport;
  } paths[] = {{"direct", rc::TransportConfig::direct()}, {"onion", ghost()}};
  int n = 0;
  for (const auto& path : paths) {
    SCOPED_TRACE(path.name);
    const std::string id = "m-setup-" + std::to_string(++n);
    auto session = messaging::establish_outbound_via(clients, "bob", kMailbox, path.transport,
                                                     a_.db(), a_.own());
    ASSERT_TRUE(session) << debug(session.error());
    EXPECT_EQ(a_.blob_text("fs_reduced:bob"), "0");
    auto sealed =
        messaging::seal_enqueue(a_.db(), *session, "bob", "chat-bob", kMailbox, a_.history_key(),
                                id, base::as_bytes(std::string_view("first on it")), true, 3600);
    ASSERT_TRUE(sealed) << debug(sealed.error());
    EXPECT_EQ(opened_by_b(sealed->request.envelope.payload.sealed_blob, id), "first on it");
  }
  // The direct walk took its one-time prekey from the first member, the onion fetch from the
  // terminal; the middle one still holds both of its own.
  auto request = MUST(messaging::prekey_fetch_request(a_.db(), kMailbox));
  EXPECT_EQ(client_of(members[1]).fetch_prekey_bundle(request).value().remaining_one_time, 1u);
}

// A's other device reads its copies from the own mailbox: the direct copy from any relay of the
// own swarm, the ghost-mode copy from the route's terminal.
TEST_F(OnionDelivery, OwnDeviceCopiesReachTheOtherDeviceDirectlyAndAlongTheRoute) {
  constexpr std::string_view kOwnMailbox = "mailbox-of-a";
  const base::Bytes own_token = {'a'};
  for (const auto& relay : relays_)
    ASSERT_TRUE(register_mailbox(client_of(relay.base), kOwnMailbox, own_token));
  store_swarm(relay_bases());
  const auto members = routing::swarm_bases(a_.db(), kOwnMailbox, false).value();
  std::vector<rc::RelayClient> clients;
  for (const auto& member : members) clients.push_back(client_of(member));
  auto poll = [&](const std::string& base) {
    return client_of(base).poll_mailbox({std::string(kOwnMailbox), own_token, {}, 10}).value();
  };

  messenger_app::testing::OtherDevice laptop('7');
  const messenger_app::registration::SendTarget devices[] = {laptop.entry()};
  messaging::self_fanout_with_term(devices, clients, kOwnMailbox, "chat-bob", "m-1",
                                   base::as_bytes(std::string_view("sent directly")), {}, a_.db(),
                                   a_.own());
  auto direct = poll(members[0]);
  ASSERT_EQ(direct.size(), 1u);
  proto::EnqueueRequest copy;
  copy.envelope = direct[0];
  auto echo = laptop.open(copy, a_);
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->message_id, "m-1");
  EXPECT_EQ(base::as_text(echo->body), "sent directly");

  auto [route, ttl] = messaging::ghost_poll_route_with_ttl(a_.db(), kOwnMailbox, ghost());
  ASSERT_TRUE(std::holds_alternative<GhostPollRoute::Onion>(route.value));
  messaging::self_fanout_with_term(devices, clients, kOwnMailbox, "chat-bob", "m-2",
                                   base::as_bytes(std::string_view("sent along the route")),
                                   ghost(), a_.db(), a_.own());
  EXPECT_EQ(poll(members[0]).size(), 1u) << "the route's first hop stores nothing";
  auto at_terminal = poll(members[2]);
  ASSERT_EQ(at_terminal.size(), 2u);
  copy.envelope = at_terminal[1];
  EXPECT_EQ(copy.envelope.header.ttl_secs, ttl);
  echo = laptop.open(copy, a_);
  ASSERT_TRUE(echo);
  EXPECT_EQ(base::as_text(echo->body), "sent along the route");
}

TEST_F(OnionDelivery, AStoppedMiddleRelayIsPassedOverAndTheRouteEndsOnTheLast) {
  store_swarm(relay_bases());
  const auto members = routing::swarm_bases(a_.db(), kMailbox, false).value();
  ASSERT_EQ(members.size(), 3u);
  const size_t middle = relay_at(members[1]);
  const size_t last = relay_at(members[2]);

  // The last member is reached through a counting pass-through; the order stays.
  http::testing::LoopbackServer tap(pass_through(port_of(relays_[last].base)));
  auto bases = relay_bases();
  bases[last] = tap.base();
  store_swarm(bases);
  auto route = messaging::ghost_poll_route(a_.db(), kMailbox, ghost());
  auto* onion = std::get_if<GhostPollRoute::Onion>(&route.value);
  ASSERT_TRUE(onion);
  ASSERT_EQ(onion->hops.size(), 3u);
  EXPECT_EQ(onion->hops[2].base, tap.base());
  EXPECT_EQ(tap.accepted(), 1);

  relays_[middle].process->kill_hard();
  auto stopped = messaging::ghost_poll_route(a_.db(), kMailbox, ghost());
  onion = std::get_if<GhostPollRoute::Onion>(&stopped.value);
  ASSERT_TRUE(onion);
  ASSERT_EQ(onion->hops.size(), 2u);
  EXPECT_EQ(onion->hops[0].base, members[0]);
  EXPECT_EQ(onion->hops[1].base, tap.base());
  // The relay after the stopped one answered in its place, with its own key.
  EXPECT_EQ(base::to_hex(onion->hops[1].onion_pubkey),
            client_of(relays_[last].base).relay_info().value().onion_pubkey.value());

  // With the first stopped too, the one relay left is no route.
  relays_[relay_at(members[0])].process->kill_hard();
  auto [none, ttl] = messaging::ghost_poll_route_with_ttl(a_.db(), kMailbox, ghost());
  EXPECT_TRUE(std::holds_alternative<GhostPollRoute::NoRoute>(none.value));
  EXPECT_EQ(ttl, messaging::kMaxRouteTtlSecs);
}

}  // namespace
}  // namespace e2e
