// MLS groups between two real profiles through one real relay on loopback with pinned TLS: A
// creates a group and invites B, the test hands B's key package to A, A adds B and is restarted
// before the request and the Welcome leave its outbox, the outbox then delivers them through
// the relay; both
// send through the broadcast and read each other's messages back from their mailboxes.
#include <gtest/gtest.h>

#include "base/encoding.h"
#include "messenger_app/delivery/enqueue_requests.h"
#include "messenger_app/messaging/envelope_id.h"
#include "messenger_app/mls/app_messages.h"
#include "messenger_app/mls/broadcast.h"
#include "messenger_app/mls/group_creation.h"
#include "messenger_app/mls/testing/membership.h"
#include "messenger_app/swarm_routing/relay_clients.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_store/kv.h"
#include "relay_swarm.h"

namespace e2e {
namespace {

namespace mls = messenger_app::mls;
namespace rc = messenger_relay_client;
namespace proto = messenger_relay_protocol;
using messenger_app::messaging::ChatStatus;

// A profile with a mailbox registered on the relay under its owner token.
class Member {
 public:
  Member(std::string mailbox, uint8_t key) : mailbox_(std::move(mailbox)), key_(key) {
    db_.emplace(open());
    mls::testing::set_own_mailbox(db(), mailbox_);
  }
  messenger_store::EncryptedDb& db() { return *db_; }
  const std::string& mailbox() const { return mailbox_; }
  void restart() {
    db_.reset();
    db_.emplace(open());
  }
  void register_on(const rc::RelayClient& relay) {
    ASSERT_TRUE(register_mailbox(relay, mailbox_, owner_token()));
  }
  std::vector<proto::Envelope> poll(const rc::RelayClient& relay) {
    return MUST(relay.poll_mailbox({mailbox_, owner_token(), {}, 100}));
  }

 private:
  base::Bytes owner_token() const { return base::to_bytes("owner of " + mailbox_); }
  messenger_store::EncryptedDb open() {
    return MUST(messenger_store::EncryptedDb::open(dir_.path() / "profile.db",
                                                   messenger_app::testing::test_key(key_)));
  }
  std::string mailbox_;
  uint8_t key_;
  messenger_app::testing::TempDir dir_;
  std::optional<messenger_store::EncryptedDb> db_;
};

class MlsGroupE2e : public ::testing::Test {
 protected:
  MlsGroupE2e()
      : relays_(1),
        transport_(
            rc::TransportConfig::direct().with_tls_pin(rc::RelayTlsPin::from_descriptor_fields(
                relays_.endpoints()[0].tls_spki, std::nullopt))),
        relay_(MUST(messenger_app::swarm_routing::relay_client(base(), transport_))) {
    alice_.register_on(relay_);
    bob_.register_on(relay_);
  }
  std::string base() const { return relays_.base(0); }

  // The one-to-one send of a control item, standing in for the Olm raw send: the payload as one
  // envelope in the item's mailbox.
  mls::SendItem send_over_relay(messenger_store::EncryptedDb& db) {
    return [this, &db](const mls::OutgoingItem& item, std::stop_token stop) {
      auto request = messenger_app::messaging::enqueue_request_for_sealed(
          db, item.mailbox, messenger_app::messaging::envelope_id::fresh(), item.payload, 3600);
      return request && relay_.enqueue_envelope(*request, stop).has_value();
    };
  }

  // What `to` reads of the application payloads in its mailbox, as group sync does: each inside
  // an immediate transaction.
  std::vector<std::string> read_group_mail(Member& to) {
    std::vector<std::string> texts;
    for (const auto& envelope : to.poll(relay_)) {
      auto app = mls::parse_app(envelope.payload.sealed_blob);
      if (!app) continue;
      auto tx = MUST(to.db().immediate_tx());
      auto text = MUST(mls::mls_recv_app(to.db(), app->gid, app->message));
      MUST(tx.commit());
      if (text) texts.push_back(*text);
    }
    return texts;
  }

  // A's group "team" with B invited and added: B's key package handed over by the test.
  mls::CreatedGroup invite_bob() {
    mls::CreatedGroup created =
        MUST(mls::mls_create_group(alice_.db(), "team", {{{"bob", bob_.mailbox()}}}));
    EXPECT_EQ(created.items.size(), 1u);
    EXPECT_TRUE(mls::parse_ctrl(created.items.at(0).payload));
    const base::Bytes kp =
        mls::testing::answer_kp_request(bob_.db(), MUST(base::from_hex(created.gid_hex)));
    mls::testing::add_member(alice_.db(), created.gid_hex, kp, {"bob", bob_.mailbox()});
    return created;
  }
  // A's queued request and Welcome sent in that order, and B taking the Welcome.
  void welcome_bob(const mls::CreatedGroup& created) {
    EXPECT_EQ(MUST(mls::drain_out_for(alice_.db(), send_over_relay(alice_.db()))),
              (mls::DrainOutcome{2, 0}));
    EXPECT_TRUE(MUST(mls::queued_out(alice_.db())).empty());
    auto delivered = bob_.poll(relay_);
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0].payload.sealed_blob, created.items[0].payload);
    mls::testing::from_owner(bob_.db(), delivered[1].payload.sealed_blob, alice_.mailbox());
  }

  RelaySwarm relays_;
  rc::TransportConfig transport_;
  rc::RelayClient relay_;
  Member alice_{"mbx-alice", 1};
  Member bob_{"mbx-bob", 2};
};

TEST_F(MlsGroupE2e, InviteRestartWelcomeAndMessagesBothWays) {
  // A creates the group; B answers the request with a key package, which the test hands over.
  const mls::CreatedGroup created = invite_bob();

  // A restarts between the merged commit and its send; the request, queued with the group,
  // and the Welcome still wait, and go in that order.
  alice_.restart();
  EXPECT_EQ(MUST(mls::queued_out(alice_.db())).size(), 2u);
  ASSERT_NO_FATAL_FAILURE(welcome_bob(created));

  // Both send through the broadcast; one relay and no relay keys prove no receipt: Degraded.
  mls::AppSend hello = MUST(mls::mls_send_app(alice_.db(), created.gid_hex, "hello bob"));
  EXPECT_EQ(hello.recipients, std::vector<std::string>{bob_.mailbox()});
  EXPECT_EQ(MUST(mls::cached_mls_broadcast(alice_.db(), base(), transport_, hello.payload,
                                           hello.recipients)),
            ChatStatus::Degraded);
  mls::AppSend again = MUST(mls::mls_send_app(alice_.db(), created.gid_hex, "and again"));
  MUST(mls::cached_mls_broadcast(alice_.db(), base(), transport_, again.payload, again.recipients));
  EXPECT_EQ(read_group_mail(bob_), (std::vector<std::string>{"hello bob", "and again"}));

  mls::AppSend reply = MUST(mls::mls_send_app(bob_.db(), created.gid_hex, "hi alice"));
  EXPECT_EQ(reply.recipients, std::vector<std::string>{alice_.mailbox()});
  EXPECT_EQ(MUST(mls::cached_mls_broadcast(bob_.db(), base(), transport_, reply.payload,
                                           reply.recipients)),
            ChatStatus::Degraded);
  EXPECT_EQ(read_group_mail(alice_), std::vector<std::string>{"hi alice"});
}

// An application message that no relay took, its relay killed: the broadcast says Failed and
// nothing keeps it (the sender's state has moved past it). Its payload, had it been kept, would
// still open for B after the relay came back and A restarted, before and beside a later one:
// what keeping it to send again would rest on.
TEST_F(MlsGroupE2e, AMessageNoRelayTookStillOpensWhenItsPayloadGoesAfterTheOutage) {
  const mls::CreatedGroup created = invite_bob();
  ASSERT_NO_FATAL_FAILURE(welcome_bob(created));
  const mls::AppSend lost = MUST(mls::mls_send_app(alice_.db(), created.gid_hex, "in the outage"));
  relays_.stop(0);
  EXPECT_EQ(MUST(mls::cached_mls_broadcast(alice_.db(), base(), transport_, lost.payload,
                                           lost.recipients)),
            ChatStatus::Failed);
  relays_.restart(0);
  alice_.restart();
  const mls::AppSend later = MUST(mls::mls_send_app(alice_.db(), created.gid_hex, "after it"));
  for (const mls::AppSend* send : {&lost, &later})
    EXPECT_EQ(MUST(mls::cached_mls_broadcast(alice_.db(), base(), transport_, send->payload,
                                             send->recipients)),
              ChatStatus::Degraded);
  EXPECT_EQ(read_group_mail(bob_), (std::vector<std::string>{"in the outage", "after it"}));
}

TEST_F(MlsGroupE2e, EveryMemberEnvelopeIsFresh) {
  const base::Bytes payload = mls::app_payload(base::Bytes{1}, base::Bytes{0, 1});
  const std::vector<std::string> to_bob = {bob_.mailbox()};
  for (int i = 0; i < 2; ++i) {
    MUST(mls::cached_mls_broadcast(alice_.db(), base(), transport_, payload, to_bob));
  }
  auto held = bob_.poll(relay_);
  ASSERT_EQ(held.size(), 2u);
  EXPECT_NE(held[0].header.envelope_id, held[1].header.envelope_id);
  EXPECT_NE(held[0].header.nonce, held[1].header.nonce);
  for (const auto& envelope : held) {
    EXPECT_EQ(envelope.header.protocol_version, 3);
    EXPECT_EQ(envelope.header.suite_id, 1);
    EXPECT_EQ(envelope.header.envelope_id.size(), 32u);
    EXPECT_EQ(envelope.header.recipient_mailbox, bob_.mailbox());
    EXPECT_EQ(envelope.header.size_bucket, 1024u);
    EXPECT_EQ(envelope.payload.sealed_blob, payload);
  }
}

TEST_F(MlsGroupE2e, NoMembersUnreachableRelaysAndRefusedClients) {
  const base::Bytes payload = mls::app_payload(base::Bytes{1}, {});
  EXPECT_EQ(MUST(mls::cached_mls_broadcast(alice_.db(), base(), transport_, payload, {})),
            ChatStatus::Failed);
  const std::vector<std::string> to_bob = {bob_.mailbox()};
  auto refused =
      mls::cached_mls_broadcast(alice_.db(), "http://relay.example", transport_, payload, to_bob);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, messenger_app::messaging::MessagingError::Kind::Relay);

  // A raised stop sends nothing; a stopped relay takes nothing.
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(MUST(mls::cached_mls_broadcast(alice_.db(), base(), transport_, payload, to_bob,
                                           stop.get_token())),
            ChatStatus::Failed);
  EXPECT_TRUE(bob_.poll(relay_).empty());
  relays_.stop(0);
  EXPECT_EQ(MUST(mls::cached_mls_broadcast(alice_.db(), base(), transport_, payload, to_bob)),
            ChatStatus::Failed);
}

}  // namespace
}  // namespace e2e
