// Group traffic of an owner over three real relays on loopback, which also forward onion
// packets. Alice owns the group from a profile with a second listed device; Bob is a contact
// with an account key and a signed list of two devices; Carol is a single-device contact whose
// bundle the relays hold. Every second device has an Olm account of its own. Alice's sender
// key reaches every device of the three (her own other device, both of Bob's, Carol's primary
// session), a second run sends nothing, and a new chain reaches everybody again, also after a
// restore left every session unfit to send; a group message gives one copy per device, which
// each device opens with the chain it was given; the same over onion routes is Degraded; a
// relay of the swarm cut off costs what a send asks of it the transport's hedge, not its stall,
// directly and along onion routes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core_crypto/group_sender_key.h"
#include "group_trust_fixture.h"
#include "messenger_app/delivery/swarm_clients.h"
#include "messenger_app/group_traffic/group_messages.h"
#include "messenger_app/group_traffic/key_distribution.h"
#include "messenger_app/groups/group_state.h"
#include "messenger_app/groups/payloads.h"
#include "messenger_app/groups/sender_chains.h"
#include "messenger_app/messaging/padded_frame.h"
#include "messenger_app/messaging/peer_wrap_key.h"
#include "messenger_app/registration/account_devices.h"
#include "messenger_app/registration/device_identity.h"
#include "messenger_app/registration/identity_root.h"
#include "messenger_app/swarm_routing/swarm_sources.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/other_own_device.h"
#include "messenger_app/testing/outbound_fixture.h"
#include "messenger_app/testing/send_outcome.h"
#include "messenger_crypto/encrypted_envelope.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_store/chats.h"
#include "messenger_store/groups.h"
#include "messenger_store/sessions.h"
#include "relay_process.h"
#include "relay_swarm.h"
#include "silent_relay.h"

namespace e2e {
namespace {

namespace groups = messenger_app::groups;
namespace messaging = messenger_app::messaging;
namespace sr = messenger_app::swarm_routing;
namespace rc = messenger_relay_client;
namespace proto = messenger_relay_protocol;
namespace gsk = core_crypto::group_sender_key;
using groups::testing::Account;
using groups::testing::device_entry_of;
using groups::testing::identity_json;
using messaging::ChatStatus;
using messenger_app::testing::OtherDevice;
using messenger_app::testing::PeerDevice;
using messenger_app::testing::SenderProfile;

constexpr std::string_view kGroup = "g-friends";
constexpr std::string_view kAlice = "mb-alice";
constexpr std::string_view kBob = "mb-bob";
constexpr std::string_view kCarol = "mb-carol";

base::Bytes owner_token(std::string_view mailbox) {
  return base::to_bytes("owner of " + std::string(mailbox));
}

using messenger_app::testing::outcome;

// Carol's primary device reading what Alice sealed on their one-to-one session.
class PrimaryReader {
 public:
  explicit PrimaryReader(PeerDevice& device) : device_(device) {}

  std::optional<base::Bytes> open(const proto::Envelope& envelope,
                                  const messenger_crypto::DeviceIdentity& sender) {
    auto json = messenger_crypto::envelope_wrap::unwrap(device_.wrap, envelope.payload.sealed_blob);
    if (!json) return std::nullopt;
    auto olm = MUST(wire_json::from_json<messenger_crypto::EncryptedEnvelope>(*json)).sealed;
    base::Bytes frame;
    if (session_) {
      if (auto plain = session_->decrypt(olm))
        frame.assign(plain->view().begin(), plain->view().end());
    }
    if (frame.empty()) {
      // The first message of a session, or of a new one the sender set up in its place.
      auto first = device_.identity.accept_inbound_first(olm, sender.curve25519_b64());
      if (!first) return std::nullopt;
      frame.assign(first->plaintext.view().begin(), first->plaintext.view().end());
      session_.emplace(std::move(first->session));
      ++sessions_;
    }
    return messaging::bound_plain(frame, base::as_bytes(envelope.header.envelope_id));
  }
  // How many sessions the sender has opened with this device.
  int sessions() const { return sessions_; }

 private:
  PeerDevice& device_;
  std::optional<messenger_crypto::MessengerSession> session_;
  int sessions_ = 0;
};

// The text of a group message copy wrapped for `wrap`, opened with the chain `dist` gave.
std::optional<std::string> read_message(const messenger_crypto::envelope_wrap::WrapSecret& wrap,
                                        const proto::Envelope& envelope,
                                        const groups::GroupDist& dist) {
  auto payload = messenger_crypto::envelope_wrap::unwrap(wrap, envelope.payload.sealed_blob);
  if (!payload) return std::nullopt;
  auto message = groups::parse_group_message(*payload);
  if (!message || message->generation != dist.binding.generation) return std::nullopt;
  gsk::SenderChain chain{
      base::Secret<32>(std::span<const uint8_t, 32>(dist.chain_key.view().data(), 32)),
      dist.iteration};
  auto padded = chain.open_at(message->index, message->ct);
  if (!padded || padded->size() < 4) return std::nullopt;
  const size_t length = size_t((*padded)[0]) << 24 | size_t((*padded)[1]) << 16 |
                        size_t((*padded)[2]) << 8 | size_t((*padded)[3]);
  if (length + 4 > padded->size()) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(padded->data() + 4), length);
}

// A group message copy (wrapped, not sealed on a session), which the session readers skip.
bool is_message_copy(const messenger_crypto::envelope_wrap::WrapSecret& wrap,
                     const proto::Envelope& envelope) {
  auto payload = messenger_crypto::envelope_wrap::unwrap(wrap, envelope.payload.sealed_blob);
  return payload && groups::parse_group_message(*payload).has_value();
}

class GroupTraffic : public ::testing::Test {
 protected:
  GroupTraffic() {
    auto started = start_plain_relays_forwarding(3);
    for (const PlainRelay& relay : started)
      clients_.push_back(MUST(rc::RelayClient::with_transport(relay.base, {})));
    relays_ = std::move(started);
    store_swarm();

    alice_.blob("my_mailbox", kAlice);
    alice_.blob("identity_seed", std::string(32, '\x40'));
    list_alice_devices();
    add_bob();
    add_carol();
    for (const auto& client : clients_) {
      register_mailbox(client, kAlice, owner_token(kAlice));
      register_mailbox(client, kBob, owner_token(kBob));
    }
    MUST(messenger_store::create_group(alice_.db(), kGroup, "Друзья", "alice", 1'700'000'000'000));
    MUST(messenger_store::add_group_member(alice_.db(), kGroup, "alice", kAlice, "owner"));
    MUST(messenger_store::add_group_member(alice_.db(), kGroup, "bob", kBob, "member"));
    MUST(messenger_store::add_group_member(alice_.db(), kGroup, "carol", kCarol, "member"));
  }

  static std::vector<PlainRelay> start_plain_relays_forwarding(size_t count) {
    std::vector<PlainRelay> relays;
    for (size_t i = 0; i < count; ++i) {
      auto relay = start_plain_relay({{"TAVRIN_RELAY_FORWARD_ALLOW_LOOPBACK", "1"}});
      EXPECT_TRUE(relay) << "relay " << i << " did not start";
      if (relay) relays.push_back(std::move(*relay));
    }
    return relays;
  }

  void list_alice_devices() {
    auto& db = alice_.db();
    auto list = MUST(messenger_app::registration::local_device_list(db));
    auto account = MUST(messenger_app::registration::account_identity_seedless(db));
    const auto own_device = MUST(messenger_app::registration::device_pubkey(db));
    auto own = MUST(MUST(groups::v2::own_identity(db)).build_publication(0, 0));
    MUST(list.add_device(account, device_entry_of(base::Bytes(own_device.begin(), own_device.end()),
                                                  own.header_blob())));
    MUST(list.add_device(account, device_entry_of(base::Bytes(32, 0xaa), alice2_.listed)));
    MUST(messenger_app::registration::save_device_list(db, list));
  }

  void add_bob() {
    alice_.contact("bob", "Trusted", identity_json(bob1_.keys.identity.public_key()));
    alice_.blob(groups::keys::contact_mailbox("bob"), kBob);
    bob_account_.add(base::Bytes(32, 0xbb), bob1_.listed);
    bob_account_.add(base::Bytes(32, 0xcc), bob2_.listed);
    messenger_app::testing::put(alice_.db(),
                                messenger_app::registration::contact_account_pubkey_key("bob"),
                                bob_account_.account_pubkey());
    alice_.blob(messenger_app::registration::contact_device_list_key("bob"),
                wire_json::to_json(bob_account_.list));
  }

  void add_carol() {
    alice_.contact("carol", "Trusted", identity_json(carol_.identity.public_key()));
    alice_.blob(groups::keys::contact_mailbox("carol"), kCarol);
    MUST(messaging::put_peer_wrap_key(alice_.db(), "carol", carol_.wrap.public_key()));
    auto publication = carol_.publication(2 * clients_.size());
    for (size_t i = 0; i < clients_.size(); ++i) {
      publish_bundle(
          clients_[i], kCarol, owner_token(kCarol), publication.header_blob(),
          publication.signature_blob(),
          {publication.one_time_blobs()[2 * i], publication.one_time_blobs()[2 * i + 1]});
    }
  }

  // What the first relay holds for `mailbox`, oldest first.
  std::vector<proto::Envelope> held(std::string_view mailbox, size_t relay = 0) {
    return MUST(
        clients_[relay].poll_mailbox({std::string(mailbox), owner_token(mailbox), {}, 100}));
  }

  // Every distribution each device opens among `envelopes`, in order.
  std::vector<groups::GroupDist> distributions_for(OtherDevice& device,
                                                   const std::vector<proto::Envelope>& envelopes) {
    std::vector<groups::GroupDist> found;
    for (const auto& envelope : envelopes) {
      if (is_message_copy(device.keys.wrap, envelope)) continue;
      auto payload = device.open_copy(envelope, alice_);
      if (!payload) continue;
      auto dist = groups::parse_group_distribution(*payload);
      EXPECT_TRUE(dist) << "a copy that is no distribution";
      if (dist) found.push_back(std::move(*dist));
    }
    return found;
  }
  std::vector<groups::GroupDist> carols_distributions(
      const std::vector<proto::Envelope>& envelopes) {
    std::vector<groups::GroupDist> found;
    for (const auto& envelope : envelopes) {
      if (is_message_copy(carol_.wrap, envelope)) continue;
      auto payload = carol_reader_.open(envelope, alice_.own());
      if (!payload) continue;
      auto dist = groups::parse_group_distribution(*payload);
      EXPECT_TRUE(dist) << "a copy that is no distribution";
      if (dist) found.push_back(std::move(*dist));
    }
    return found;
  }

  messaging::Result<size_t> distribute(const rc::TransportConfig& transport = {}) {
    return groups::group_distribute_swarm(alice_.db(), groups::MemberRelays::swarm(transport),
                                          alice_.history_key(), kGroup, kAlice);
  }
  std::string rekey_mark() {
    return alice_.blob_text(groups::keys::rekey_pending(kGroup)).value_or("");
  }
  std::optional<std::string> row_status(std::string_view id) {
    for (const auto& row :
         MUST(messenger_store::list_chat_messages(alice_.db(), groups::group_chat_id(kGroup))))
      if (row.message_id == id) return row.status;
    return std::nullopt;
  }

  // The chain's swarm of the three relays, and `extra` after them.
  void store_swarm(const std::vector<std::string>& extra = {}) {
    std::vector<sr::testing::RelayEndpoint> entries;
    for (size_t i = 0; i < relays_.size(); ++i)
      entries.push_back(sr::testing::endpoint("relay" + std::to_string(i), relays_[i].base));
    for (size_t i = 0; i < extra.size(); ++i)
      entries.push_back(sr::testing::endpoint("extra" + std::to_string(i), extra[i]));
    ASSERT_TRUE(sr::store_chain_swarm(alice_.db(), sr::testing::fresh_chain_swarm(entries)));
  }

  std::vector<PlainRelay> relays_;
  std::vector<rc::RelayClient> clients_;
  SenderProfile alice_;
  OtherDevice alice2_{'a'}, bob1_{'b'}, bob2_{'c'};
  PeerDevice carol_;
  PrimaryReader carol_reader_{carol_};
  Account bob_account_{0x5b};
};

TEST_F(GroupTraffic, TheSenderKeyReachesEveryDeviceOnceAndANewChainReachesThemAgain) {
  ASSERT_EQ(MUST(distribute()), 3u) << "Alice's other device, Bob and Carol";
  EXPECT_EQ(rekey_mark(), "0");
  const auto chain = MUST(groups::v2::ensure_my_send_chain(alice_.db(), kGroup, kAlice));

  const auto alices = held(kAlice);
  const auto bobs = held(kBob);
  const auto carols = held(kCarol);
  ASSERT_EQ(alices.size(), 1u);
  ASSERT_EQ(bobs.size(), 2u) << "one copy per listed device";
  ASSERT_EQ(carols.size(), 1u) << "the primary session";
  for (auto* device : {&alice2_, &bob1_, &bob2_}) {
    auto found = distributions_for(*device, device == &alice2_ ? alices : bobs);
    ASSERT_EQ(found.size(), 1u) << "device " << device->id.substr(0, 2);
    EXPECT_EQ(found[0].iteration, chain.iteration);
    EXPECT_EQ(found[0].chain_key.view().size(), 32u);
    EXPECT_TRUE(std::equal(chain.chain_key.view().begin(), chain.chain_key.view().end(),
                           found[0].chain_key.view().begin()));
    EXPECT_EQ(found[0].sender_mailbox, kAlice);
  }
  auto carols_dist = carols_distributions(carols);
  ASSERT_EQ(carols_dist.size(), 1u);
  for (size_t relay = 1; relay < clients_.size(); ++relay)
    EXPECT_EQ(held(kBob, relay).size(), 2u) << "every relay of the swarm holds the copies";

  // Everybody has it: a second run sends nothing.
  ASSERT_EQ(MUST(distribute()), 3u);
  EXPECT_EQ(held(kAlice).size(), 1u);
  EXPECT_EQ(held(kBob).size(), 2u);
  EXPECT_EQ(held(kCarol).size(), 1u);

  // A new chain: every device is sent the new generation.
  MUST(groups::v2::rekey_self(alice_.db(), kGroup, kAlice));
  EXPECT_EQ(rekey_mark(), "1");
  ASSERT_EQ(MUST(distribute()), 3u);
  EXPECT_EQ(rekey_mark(), "0");
  const auto alices2 = held(kAlice);
  const auto bobs2 = held(kBob);
  const auto carols2 = held(kCarol);
  ASSERT_EQ(alices2.size(), 2u);
  ASSERT_EQ(bobs2.size(), 4u);
  ASSERT_EQ(carols2.size(), 2u);
  auto renewed = distributions_for(bob1_, {bobs2.begin() + 2, bobs2.end()});
  ASSERT_EQ(renewed.size(), 1u);
  EXPECT_NE(renewed[0].binding.generation, carols_dist[0].binding.generation);
  auto carol_renewed = carols_distributions({carols2.begin() + 1, carols2.end()});
  ASSERT_EQ(carol_renewed.size(), 1u);
  EXPECT_EQ(carol_renewed[0].binding.generation, renewed[0].binding.generation);
}

// Sessions restored from a backup may not send: the distribution sets up new ones in their place,
// on the primary path as on the device path, instead of leaving those members uncovered.
TEST_F(GroupTraffic, SessionsMarkedStaleAfterARestoreAreReplacedAndEveryMemberIsCoveredAgain) {
  ASSERT_EQ(MUST(distribute()), 3u);
  ASSERT_EQ(carols_distributions(held(kCarol)).size(), 1u);
  ASSERT_EQ(carol_reader_.sessions(), 1);
  ASSERT_GT(MUST(messenger_store::mark_all_crypto_sessions_stale(alice_.db())), 0u);

  MUST(groups::v2::rekey_self(alice_.db(), kGroup, kAlice));
  ASSERT_EQ(MUST(distribute()), 3u) << "nobody is left out for a session that may not send";
  EXPECT_EQ(rekey_mark(), "0");
  const auto carols = held(kCarol);
  ASSERT_EQ(carols.size(), 2u);
  auto renewed = carols_distributions({carols.begin() + 1, carols.end()});
  ASSERT_EQ(renewed.size(), 1u);
  EXPECT_EQ(carol_reader_.sessions(), 2) << "the new generation came on a new session";
  EXPECT_TRUE(MUST(messenger_store::crypto_session_send_allowed(alice_.db(), "carol",
                                                                messaging::kPrimaryDevice)));
  const auto bobs = held(kBob);
  ASSERT_EQ(bobs.size(), 4u);
  for (auto* device : {&bob1_, &bob2_}) {
    device->inbound.reset();  // what a new session's first message needs
    EXPECT_EQ(distributions_for(*device, {bobs.begin() + 2, bobs.end()}).size(), 1u)
        << "device " << device->id.substr(0, 2);
  }
}

TEST_F(GroupTraffic, AMessageGivesEveryDeviceOneCopyItOpensAndOverOnionRoutesIsDegraded) {
  // The chain reaches the devices inside the send, since a new chain waits to be distributed.
  ASSERT_EQ(
      outcome(groups::group_send_swarm(alice_.db(), groups::MemberRelays::swarm({}),
                                       alice_.history_key(), kGroup, kAlice, "m-1", "привет всем")),
      "Degraded")
      << "three relays cannot give the four receipts of AcceptedByRelay";
  EXPECT_EQ(row_status("m-1"), "Degraded");
  EXPECT_EQ(rekey_mark(), "0");

  const auto alices = held(kAlice);
  const auto bobs = held(kBob);
  const auto carols = held(kCarol);
  ASSERT_EQ(alices.size(), 2u) << "the distribution and the message copy";
  ASSERT_EQ(bobs.size(), 4u);
  ASSERT_EQ(carols.size(), 2u);
  const auto a2 = distributions_for(alice2_, alices);
  const auto b1 = distributions_for(bob1_, bobs);
  const auto b2 = distributions_for(bob2_, bobs);
  const auto c = carols_distributions(carols);
  ASSERT_TRUE(a2.size() == 1 && b1.size() == 1 && b2.size() == 1 && c.size() == 1);

  // Each copy opens for the one device it is wrapped for.
  auto texts = [](const auto& wrap, const std::vector<proto::Envelope>& envelopes,
                  const groups::GroupDist& dist) {
    std::vector<std::string> read;
    for (const auto& envelope : envelopes)
      if (auto text = read_message(wrap, envelope, dist)) read.push_back(*text);
    return read;
  };
  const std::vector<std::string> one{"привет всем"};
  EXPECT_EQ(texts(alice2_.keys.wrap, alices, a2[0]), one);
  EXPECT_EQ(texts(bob1_.keys.wrap, bobs, b1[0]), one);
  EXPECT_EQ(texts(bob2_.keys.wrap, bobs, b2[0]), one);
  EXPECT_EQ(texts(carol_.wrap, carols, c[0]), one);

  // Ghost mode: every copy goes along a route and is Degraded at best.
  rc::TransportConfig ghost;
  ghost.onion_only = true;
  ASSERT_EQ(outcome(groups::group_send_swarm(alice_.db(), groups::MemberRelays::swarm(ghost),
                                             alice_.history_key(), kGroup, kAlice, "m-2",
                                             "по луковой тропе")),
            "Degraded");
  EXPECT_EQ(row_status("m-2"), "Degraded");
  size_t landed = 0;
  for (size_t relay = 0; relay < clients_.size(); ++relay)
    for (const auto& envelope : held(kBob, relay))
      if (auto text = read_message(bob1_.keys.wrap, envelope, b1[0]);
          text && *text == "по луковой тропе")
        ++landed;
  EXPECT_EQ(landed, 1u) << "one route, one terminal";
}

// A relay of every member's swarm cut off behind a path that still accepts: it takes each
// request and says nothing. What a send asks of a member's swarm (the relays' terms, the
// member's device list, each copy) goes to its relays side by side and leaves that one after
// the transport's hedge, well before its stall would end the request; the copies land on the
// three that answer.
TEST_F(GroupTraffic, ARelayCutOffCostsWhatASendAsksOfItTheHedgeNotTheStall) {
  ASSERT_EQ(
      outcome(groups::group_send_swarm(alice_.db(), groups::MemberRelays::swarm({}),
                                       alice_.history_key(), kGroup, kAlice, "m-1", "до обрыва")),
      "Degraded");
  SilentRelay cut;
  store_swarm({cut.base()});
  std::vector<size_t> bobs_before;
  for (size_t relay = 0; relay < relays_.size(); ++relay)
    bobs_before.push_back(held(kBob, relay).size());

  ASSERT_EQ(
      outcome(groups::group_send_swarm(alice_.db(), groups::MemberRelays::swarm({}),
                                       alice_.history_key(), kGroup, kAlice, "m-2", "при обрыве")),
      "Degraded");
  EXPECT_EQ(row_status("m-2"), "Degraded");
  for (size_t relay = 0; relay < relays_.size(); ++relay)
    EXPECT_EQ(held(kBob, relay).size(), bobs_before[relay] + 2)
        << "a copy for each of Bob's devices at relay " << relay;
  const std::vector<SilentRelay::Held> held_for = cut.held();
  ASSERT_TRUE(std::ranges::any_of(held_for, [](const SilentRelay::Held& request) {
    return request.first.starts_with("POST /v1/mailbox/enqueue");
  })) << "no copy went to the cut relay";
  const auto stall = rc::transport_timeouts({}).stall;
  for (const auto& [request, held] : held_for) EXPECT_LT(held, stall) << request;

  // Along onion routes the members' routes are built side by side, each asking the cut relay for
  // its onion key; it is left after the hedge and the copies go along routes of the others.
  rc::TransportConfig ghost;
  ghost.onion_only = true;
  const size_t landed_before = held(kBob, 0).size() + held(kBob, 1).size() + held(kBob, 2).size();
  ASSERT_EQ(outcome(groups::group_send_swarm(alice_.db(), groups::MemberRelays::swarm(ghost),
                                             alice_.history_key(), kGroup, kAlice, "m-3",
                                             "луком при обрыве")),
            "Degraded");
  EXPECT_EQ(held(kBob, 0).size() + held(kBob, 1).size() + held(kBob, 2).size(), landed_before + 2)
      << "a copy for each of Bob's devices, at one terminal each";
  const std::vector<SilentRelay::Held> asked_along = cut.held();
  EXPECT_TRUE(std::ranges::any_of(asked_along, [](const SilentRelay::Held& request) {
    return request.first.starts_with("GET /v1/relay/info");
  })) << "no route asked the cut relay";
  for (const auto& [request, held] : asked_along) EXPECT_LT(held, stall) << request;
}

}  // namespace
}  // namespace e2e
