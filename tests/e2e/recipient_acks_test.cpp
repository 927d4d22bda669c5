// Delivery receipts from profile A to contact B over real relays on loopback. Five relays with
// self-signed TLS: AcceptedByRelay while four sign storage receipts, Degraded with three,
// Failed with none and the id still listed; B opens each receipt to "\0TACK01\0" and the
// message id. A swarm of three is at best Degraded. With the relays stopped a receipt is retried
// under one name and one set of sealed bytes until its twelve attempts are used up; once the
// relays are back and one served a poll, the revival lets those same bytes through. Seven days
// after it was listed (injected clock) the receipt expires. Along an onion route through three
// plain relays a receipt is Degraded and lands at the terminal only. A message that came from a
// device B linked (named by B's signed device list) gets its receipt in that device's session,
// marked for it and wrapped for its envelope key, in B's mailbox: the device opens it, B's first
// device cannot, and the receipts owed to B's first device still go to that one alone.
#include <gtest/gtest.h>

#include "messenger_app/delivery/swarm_clients.h"
#include "messenger_app/messaging/envelope_id.h"
#include "messenger_app/messaging/inner_payload.h"
#include "core_crypto/testing/fixed_keys.h"
#include "json/codec.h"
#include "messenger_app/messaging/padded_frame.h"
#include "messenger_app/outbound/bundle_session.h"
#include "messenger_app/receipts/ack_wait.h"
#include "messenger_app/receipts/receipt_retry.h"
#include "messenger_app/recipient_acks/receipt_name.h"
#include "messenger_app/recipient_acks/recipient_ack.h"
#include "messenger_app/registration/contact_devices.h"
#include "messenger_app/swarm_routing/relay_list_store.h"
#include "messenger_app/swarm_routing/swarm_resolution.h"
#include "messenger_app/swarm_routing/swarm_sources.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/swarm_write/testing/swarm_sides.h"
#include "messenger_crypto/encrypted_envelope.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_store/chats.h"
#include "messenger_store/kv.h"
#include "messenger_store/sessions.h"
#include "relay_process.h"
#include "relay_swarm.h"

namespace e2e {
namespace {

namespace messaging = messenger_app::messaging;
namespace rr = messaging::receipt_retry;
namespace sr = messenger_app::swarm_routing;
namespace rc = messenger_relay_client;
namespace registration = messenger_app::registration;
namespace testing = messenger_app::testing;
namespace proto = messenger_relay_protocol;
using messaging::ChatStatus;
using messenger_app::testing::kBobMailbox;

const base::Bytes kBobOwner = base::to_bytes(std::string_view("bob's owner token"));

// A, who received B's messages and owes B the receipts, and B, who opens them.
class ReceiptSides : public messenger_app::testing::SwarmSides {
 public:
  ReceiptSides() { a.blob("mb:bob", kBobMailbox); }

  std::string name_of(std::string_view id) {
    return messaging::receipt_envelope_name(messaging::ack_envelope_name_key(a.history_key()), id);
  }
  // What B reads in a receipt envelope: the acknowledged id.
  std::optional<std::string> acked_in(const proto::Envelope& envelope) {
    const std::string text = open_at_b(envelope.payload.sealed_blob, envelope.header.envelope_id);
    EXPECT_TRUE(text.starts_with(messaging::kAckMagic));
    return messaging::parse_ack(base::as_bytes(text));
  }
  std::optional<ChatStatus> receipt(std::string_view id,
                                    const rc::TransportConfig& transport = {}) {
    MUST(messaging::ack_wait_push(a.db(), "bob", id));  // as the inbound dispatch lists it
    return messaging::send_recipient_ack(a.db(), transport, session, "bob",
                                         messaging::kPrimaryDevice, a.history_key(), id);
  }
  std::vector<std::string> waiting() { return messaging::ack_wait_list(a.db(), "bob"); }
  rr::Retry entry(std::string_view id) { return MUST(rr::load(a.db(), "bob")).at(std::string(id)); }
};

class RecipientAcks : public ::testing::Test, public ReceiptSides {
 protected:
  explicit RecipientAcks(size_t relays = 5) : relays_(relays) {
    sr::testing::accepted_test_chain();
    // A's relay list names the relays, and B's mailbox lives on each.
    EXPECT_TRUE(sr::pin_root_pubkey(a.db(), keys_.root.public_key_bytes()));
    sr::testing::ListTerms terms;
    // Valid past the retry schedule the tests run through on their injected clock.
    terms.expires_at = std::time(nullptr) + 30 * 86'400;
    std::string json =
        sr::testing::json_of(sr::testing::signed_list_v2(keys_, relays_.endpoints(), terms));
    auto stored = sr::store_verified_relay_list_v2_under(sr::BuildChain::of_build(), a.db(), json,
                                                         "testnet", std::time(nullptr));
    EXPECT_TRUE(stored && *stored == relays_.size());
    swarm_ = messaging::swarm_clients_and_keys(a.db(), kBobMailbox, rc::TransportConfig::direct());
    EXPECT_EQ(swarm_.clients.size(), relays_.size());
    for (const auto& client : swarm_.clients) register_mailbox(client, kBobMailbox, kBobOwner);
  }

  std::vector<proto::Envelope> held_by(const rc::RelayClient& client) {
    return MUST(client.poll_mailbox({std::string(kBobMailbox), kBobOwner, {}, 100}));
  }
  const rc::RelayClient& client(size_t i) {
    for (const auto& c : swarm_.clients) {
      if (c.base() == relays_.base(i)) return c;
    }
    ADD_FAILURE() << "relay " << i << " is not in the swarm";
    return swarm_.clients.front();
  }
  void stop_all() {
    for (size_t i = 0; i < relays_.size(); ++i) relays_.stop(i);
  }
  messaging::ReceiptRoute route(uint32_t term = 86'400) {
    return {.via = messaging::ReceiptRoute::Swarm{swarm_.clients, swarm_.relay_keys}, .term = term};
  }
  std::optional<ChatStatus> pass_at(std::string_view id, uint64_t now) {
    return messaging::send_recipient_ack_via_at(a.db(), {}, route(), session, "bob",
                                                messaging::kPrimaryDevice, a.history_key(), id,
                                                kBobMailbox, now);
  }

  RelaySwarm relays_;
  sr::testing::ListKeys keys_;
  messaging::SwarmClients swarm_;
};

class RecipientAcksOfThree : public RecipientAcks {
 protected:
  RecipientAcksOfThree() : RecipientAcks(3) {}
};

TEST_F(RecipientAcks, AcceptedWhileFourRelaysSignThenDegradedThenFailed) {
  EXPECT_EQ(receipt("m-1"), ChatStatus::AcceptedByRelay);
  for (size_t i = 0; i < relays_.size(); ++i) {
    auto held = held_by(client(i));
    ASSERT_EQ(held.size(), 1u) << i;
    EXPECT_EQ(held[0].header.envelope_id, name_of("m-1"));
  }
  EXPECT_EQ(acked_in(held_by(client(0))[0]), "m-1");
  EXPECT_TRUE(waiting().empty());
  EXPECT_TRUE(MUST(rr::load(a.db(), "bob")).empty());

  relays_.stop(4);
  EXPECT_EQ(receipt("m-2"), ChatStatus::AcceptedByRelay);
  EXPECT_EQ(acked_in(held_by(client(1)).back()), "m-2");
  relays_.stop(3);
  EXPECT_EQ(receipt("m-3"), ChatStatus::Degraded);
  EXPECT_EQ(acked_in(held_by(client(2)).back()), "m-3");
  EXPECT_TRUE(waiting().empty()) << "a Degraded receipt leaves the list too";
  for (size_t i : {0, 1, 2}) relays_.stop(i);
  EXPECT_EQ(receipt("m-4"), ChatStatus::Failed);
  EXPECT_EQ(waiting(), std::vector<std::string>{"m-4"});
  EXPECT_EQ(entry("m-4").attempts, 1u);
  // Each receipt was recorded once, as sealed, under the receipt chat.
  EXPECT_EQ(MUST(messenger_store::list_chat_messages(a.db(), "receipts:bob")).size(), 4u);
}

// B's laptop, a second device that B's signed device list names beside B's first one; A holds
// a session with it and B's list, as after the laptop wrote to A.
struct LinkedLaptop {
  explicit LinkedLaptop(ReceiptSides& sides) {
    const auto& account_key = account.public_key_bytes();
    registration::DeviceList list{
        .account_pubkey = base::Bytes(account_key.begin(), account_key.end()), .version = 2};
    // B's first device is "primary" to A; only the laptop's entry is read.
    list.devices.push_back({.device_pubkey = base::Bytes(32, 0x01), .prekey_bundle = {0x01}});
    const base::Bytes header = device.publication().header_blob();
    list.devices.push_back({.device_pubkey = base::Bytes(32, 0x02), .prekey_bundle = header});
    MUST(list.sign(account));
    messenger_store::EncryptedDb& db = sides.a.db();
    MUST(messenger_store::put_blob(db, registration::contact_account_pubkey_key("bob"),
                                   base::ByteView(account_key)));
    MUST(messenger_store::put_blob(db, registration::contact_device_list_key("bob"),
                                   base::as_bytes(wire_json::to_json(list))));
    MUST(messenger_store::put_blob(db, registration::contact_device_list_max_version_key("bob"),
                                   base::as_bytes(std::string_view("2"))));
    session.emplace(MUST(messaging::establish_to_device_from_fetch(std::nullopt, header, db,
                                                                   sides.a.own(), "bob", id)));
  }

  // The receipt in an envelope as the laptop opens it: unwrapped with its key, opened in its
  // session, and taken as a copy for it.
  std::optional<std::string> acked_in(const ReceiptSides& sides, const proto::Envelope& envelope) {
    auto json = messenger_crypto::envelope_wrap::unwrap(device.wrap, envelope.payload.sealed_blob);
    if (!json) return std::nullopt;
    const base::Bytes olm =
        MUST(wire_json::from_json<messenger_crypto::EncryptedEnvelope>(*json)).sealed;
    auto first = MUST(device.identity.accept_inbound_first(olm, sides.a.own().curve25519_b64()));
    auto bound = messaging::bound_plain(first.plaintext.view(),
                                        base::as_bytes(envelope.header.envelope_id));
    if (!bound) return std::nullopt;
    const messaging::DeviceCopy copy =
        messaging::device_copy(*bound, std::string_view(id).substr(0, messaging::kDeviceTagSize));
    EXPECT_EQ(copy.kind, messaging::DeviceCopy::Kind::ForThisDevice);
    return messaging::parse_ack(copy.payload);
  }

  core_crypto::signatures::KeyPair account = core_crypto::testing::filled_key(0x42);
  testing::PeerDevice device;
  std::string id = base::to_hex(base::Bytes(32, 0x02));
  std::optional<messenger_crypto::MessengerSession> session;
};

TEST_F(RecipientAcks, AReceiptForAMessageFromALinkedDeviceReachesThatDeviceAlone) {
  LinkedLaptop laptop(*this);
  // A message from B's first device still waits for its receipt.
  MUST(messaging::ack_wait_push(a.db(), "bob", "m-first"));
  MUST(messaging::ack_wait_push_at(a.db(), "bob", "m-laptop", messaging::unix_now_secs(),
                                   laptop.id));
  EXPECT_EQ(messaging::send_recipient_ack(a.db(), {}, *laptop.session, "bob", laptop.id,
                                          a.history_key(), "m-laptop"),
            ChatStatus::AcceptedByRelay);
  EXPECT_EQ(waiting(), std::vector<std::string>{"m-first"}) << "the first device's is not sent";
  for (size_t i = 0; i < relays_.size(); ++i) {
    auto held = held_by(client(i));
    ASSERT_EQ(held.size(), 1u) << i;
    EXPECT_EQ(held[0].header.envelope_id, name_of("m-laptop"));
    EXPECT_FALSE(messenger_crypto::envelope_wrap::unwrap(b.wrap, held[0].payload.sealed_blob))
        << "B's first device holds no key to it";
  }
  EXPECT_EQ(laptop.acked_in(*this, held_by(client(0))[0]), "m-laptop");
  // The laptop's session moved on with the receipt and was kept.
  const auto row = MUST(messenger_store::get_crypto_session(a.db(), "bob", laptop.id));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->session_id, laptop.session->session_id());

  // A pass for B's first device sends its own receipt, in its own session, and no other.
  EXPECT_EQ(receipt("m-first"), ChatStatus::AcceptedByRelay);
  EXPECT_TRUE(waiting().empty());
  auto held = held_by(client(0));
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(acked_in(held.back()), "m-first");
}

TEST_F(RecipientAcksOfThree, AThreeRelaySwarmIsAtBestDegraded) {
  EXPECT_EQ(receipt("m-1"), ChatStatus::Degraded);
  for (size_t i = 0; i < relays_.size(); ++i) EXPECT_EQ(held_by(client(i)).size(), 1u) << i;
  EXPECT_TRUE(waiting().empty());
}

TEST_F(RecipientAcksOfThree, RetriedUnderOneNameUntilExhaustedThenRevivedByAServedPoll) {
  uint64_t now = messaging::unix_now_secs();
  MUST(messaging::ack_wait_push_at(a.db(), "bob", "m-1", now));
  stop_all();
  std::optional<rr::Prepared> kept;
  for (uint32_t n = 1; n <= 12; ++n) {
    ASSERT_EQ(pass_at("m-1", now), ChatStatus::Failed) << n;
    rr::Retry retry = entry("m-1");
    ASSERT_EQ(retry.attempts, n);
    ASSERT_TRUE(retry.prepared);
    EXPECT_EQ(retry.prepared->envelope_id, name_of("m-1"));
    if (!kept) kept = retry.prepared;
    EXPECT_EQ(retry.prepared, kept) << "attempt " << n << " sealed anew";
    now = retry.next_due;
  }
  EXPECT_FALSE(pass_at("m-1", now)) << "exhausted";
  EXPECT_EQ(entry("m-1").attempts, 12u);
  EXPECT_EQ(waiting(), std::vector<std::string>{"m-1"});

  // The relays come back; one of them serves a poll of A's own mailbox.
  for (size_t i = 0; i < relays_.size(); ++i) relays_.restart(i);
  constexpr std::string_view kOwnMailbox = "mb:alice";
  const base::Bytes own_token = {'a'};
  register_mailbox(client(1), kOwnMailbox, own_token);
  ASSERT_TRUE(client(1).poll_mailbox({std::string(kOwnMailbox), own_token, {}, 10}));
  rr::ack_retry_mailbox_available(a.db(), kOwnMailbox, relays_.base(1) + "/", now);
  EXPECT_EQ(entry("m-1").attempts, 0u);

  EXPECT_EQ(pass_at("m-1", now), ChatStatus::Degraded);
  for (size_t i = 0; i < relays_.size(); ++i) {
    auto held = held_by(client(i));
    ASSERT_EQ(held.size(), 1u) << i;
    EXPECT_EQ(held[0].header.envelope_id, kept->envelope_id);
    EXPECT_EQ(held[0].payload.sealed_blob, kept->sealed) << i;
  }
  EXPECT_EQ(acked_in(held_by(client(0))[0]), "m-1");
  EXPECT_TRUE(waiting().empty());
}

TEST_F(RecipientAcksOfThree, AReceiptExpiresSevenDaysAfterItWasListed) {
  const uint64_t listed = messaging::unix_now_secs();
  MUST(messaging::ack_wait_push_at(a.db(), "bob", "m-1", listed));
  stop_all();
  EXPECT_EQ(pass_at("m-1", listed), ChatStatus::Failed);
  EXPECT_EQ(pass_at("m-1", listed + rr::kEntryLifetimeSecs - 1), ChatStatus::Failed);

  const uint64_t end = listed + rr::kEntryLifetimeSecs;
  EXPECT_FALSE(pass_at("m-1", end));
  rr::Retry expired = entry("m-1");
  EXPECT_EQ(expired.expired_at, end);
  EXPECT_EQ(expired.expiry_event, std::string(rr::kExpiryEvent));
  EXPECT_FALSE(expired.prepared);
  EXPECT_EQ(expired.attempts, 2u);
  EXPECT_EQ(waiting(), std::vector<std::string>{"m-1"}) << "listed, never tried again";
}

TEST(RecipientAcksOverOnion, ADeliveredReceiptIsDegradedAndLandsAtTheTerminalOnly) {
  std::vector<PlainRelay> relays;
  std::vector<sr::testing::RelayEndpoint> entries;
  for (int i = 0; i < 3; ++i) {
    auto relay = start_plain_relay({{"TAVRIN_RELAY_FORWARD_ALLOW_LOOPBACK", "1"}});
    ASSERT_TRUE(relay);
    register_mailbox(MUST(rc::RelayClient::with_transport(relay->base, {})), kBobMailbox,
                     kBobOwner);
    entries.push_back(sr::testing::endpoint("relay" + std::to_string(i), relay->base));
    relays.push_back(std::move(*relay));
  }
  ReceiptSides sides;
  ASSERT_TRUE(sr::store_chain_swarm(sides.a.db(), sr::testing::fresh_chain_swarm(entries)));
  const auto members = sr::swarm_bases(sides.a.db(), kBobMailbox, false).value();
  ASSERT_EQ(members.size(), 3u);

  rc::TransportConfig ghost;
  ghost.require_tls_hops = true;
  EXPECT_EQ(sides.receipt("m-1", ghost), ChatStatus::Degraded);
  EXPECT_TRUE(sides.waiting().empty());
  auto held_at = [&](const std::string& base) {
    return MUST(MUST(rc::RelayClient::with_transport(base, {}))
                    .poll_mailbox({std::string(kBobMailbox), kBobOwner, {}, 10}));
  };
  EXPECT_TRUE(held_at(members[0]).empty());
  EXPECT_TRUE(held_at(members[1]).empty());
  auto held = held_at(members[2]);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].header.envelope_id, sides.name_of("m-1"));
  EXPECT_EQ(sides.acked_in(held[0]), "m-1");
}

}  // namespace
}  // namespace e2e
