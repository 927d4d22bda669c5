// The group sync against stand-in relays that answer every request alike: a full page that
// nothing in this device can read is paged past with the relay's cursor, up to four pages per
// relay; a refusing relay is passed over while another answers; what ends a sync before
// anything is read (no relay, every relay refusing, ghost mode without a route); and the
// upkeep of a pending rekey.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core_crypto/random.h"
#include "json/codec.h"
#include "group_trust_fixture.h"
#include "messenger_app/group_traffic/group_jobs.h"
#include "messenger_app/groups/group_state.h"
#include "messenger_app/groups/sender_chains.h"
#include "messenger_store/groups.h"
#include "messenger_app/groups/signed_bytes.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/swarm_routing/swarm_sources.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/outbound_fixture.h"
#include "messenger_app/testing/scripted_relay.h"

namespace messenger_app::groups {
namespace {

namespace proto = messenger_relay_protocol;
namespace routing = messenger_app::swarm_routing;
using messenger_app::testing::ScriptedRelay;
using testing::kMe;

const base::Bytes kOwner = base::to_bytes(std::string_view("owner token"));

class GroupSyncPolling : public ::testing::Test {
 protected:
  GroupSyncPolling() { me_.blob("my_mailbox", kMe); }

  void swarm_of(size_t count) {
    std::vector<routing::testing::RelayEndpoint> endpoints;
    for (size_t i = 0; i < count; ++i) {
      relays_.push_back(std::make_unique<ScriptedRelay>(200, "[]"));
      endpoints.push_back(routing::testing::endpoint("r" + std::to_string(i), relays_[i]->base()));
    }
    ASSERT_TRUE(routing::store_chain_swarm(me_.db(), routing::testing::fresh_chain_swarm(endpoints)));
  }

  // `count` group messages of a stranger, wrapped for this device: the account pass leaves them
  // alone and the group pass cannot read them.
  std::string unreadable_page(size_t count) {
    const auto own =
        MUST(messaging::load_or_create_wrap_secret(me_.db(), messaging::kPrimarySlot)).public_key();
    std::vector<proto::Envelope> page(count);
    for (size_t i = 0; i < count; ++i) {
      page[i].header.envelope_id = "u" + std::to_string(i);
      page[i].payload.sealed_blob = MUST(messenger_crypto::envelope_wrap::wrap(
          own, signed_group_message_payload("g", "mb-stranger", uint32_t(i), base::Bytes(40, 7),
                                            stranger_.identity, Generation{})));
    }
    return wire_json::to_json(page);
  }

  // The cursors of the polls the relay received, "-" for none.
  std::vector<std::string> polls(const ScriptedRelay& relay) {
    std::vector<std::string> cursors;
    for (const auto& request : relay.received()) {
      if (!request.head.starts_with("POST /v1/mailbox/poll ")) continue;
      const size_t at = request.body.find("\"poll_cursor\":\"");
      cursors.push_back(at == std::string::npos
                            ? "-"
                            : request.body.substr(at + 15, request.body.find('"', at + 15) - at - 15));
    }
    return cursors;
  }

  std::string sync(const messenger_relay_client::TransportConfig& transport = {}) {
    auto synced = cached_group_sync({.db = me_.db(), .history_key = me_.history_key(),
                                     .transport = transport},
                                    handlers_, kMe, kOwner);
    return synced ? "stored " + std::to_string(synced->stored) : messaging::debug(synced.error());
  }

  messenger_app::testing::SenderProfile me_;
  messenger_app::testing::PeerDevice stranger_;
  std::vector<std::unique_ptr<ScriptedRelay>> relays_;
  messaging::InboundHandlers handlers_;
};

TEST_F(GroupSyncPolling, AFullPageNothingCanReadIsPagedPastWithTheRelaysCursor) {
  swarm_of(1);
  relays_[0]->answer(200, unreadable_page(50));
  EXPECT_EQ(sync(), "stored 0");
  EXPECT_EQ(polls(*relays_[0]), (std::vector<std::string>{"-", "u49", "u49", "u49"}))
      << "four pages, each after the last envelope that stays";

  relays_[0]->answer(200, unreadable_page(49));
  EXPECT_EQ(sync(), "stored 0");
  EXPECT_EQ(polls(*relays_[0]).size(), 5u) << "a page that is not full ends the relay";
}

TEST_F(GroupSyncPolling, ARefusingRelayIsPassedOverWhileAnotherAnswers) {
  swarm_of(3);
  relays_[1]->answer(503, "");
  EXPECT_EQ(sync(), "stored 0");
  for (const auto& relay : relays_) EXPECT_EQ(polls(*relay).size(), 1u);

  for (const auto& relay : relays_) relay->answer(503, "");
  EXPECT_EQ(sync(), "Relay(Server(503))");
}

TEST_F(GroupSyncPolling, NoRelayOrNoRouteEndsTheSyncBeforeAnythingIsRead) {
  EXPECT_EQ(sync(), "Crypto") << "a swarm without relays";
  swarm_of(3);
  messenger_relay_client::TransportConfig ghost;
  ghost.onion_only = true;
  EXPECT_EQ(sync(ghost), "Relay(ProxyRequired)") << "the stand-ins give no onion key";
  for (const auto& relay : relays_) EXPECT_TRUE(polls(*relay).empty());
}

// The sync's upkeep of a pending rekey, on the group trust fixture's profile: the distribution
// runs while the mark is "1", and the mark clears only once every target has the chain.
class GroupSyncUpkeep : public testing::GroupTrust {
 protected:
  GroupSyncUpkeep() {
    list_own_devices();
    add_bob();
    add_carol();
    relay_ = std::make_unique<ScriptedRelay>(
        200, R"({"envelope_id":"x","status":"AcceptedByRelay","size_bucket":0})");
    EXPECT_TRUE(routing::store_chain_swarm(
        db(), routing::testing::fresh_chain_swarm({routing::testing::endpoint("r", relay_->base())})));
    MUST(messenger_store::create_group(db(), "g", "g", "me", 1));
    MUST(messenger_store::add_group_member(db(), "g", "bob", kBobMailbox, "member"));
    MUST(messenger_store::add_group_member(db(), "g", "carol", kCarolMailbox, "member"));
    MUST(messenger_store::add_group_member(db(), "g", "me", kMe, "owner"));
    MUST(v2::ensure_my_send_chain(db(), "g", kMe));
  }

  size_t enqueued() {
    size_t count = 0;
    for (const auto& request : relay_->received())
      count += request.head.starts_with("POST /v1/mailbox/enqueue ");
    return count;
  }
  void sync() {
    (void)cached_group_sync({.db = db(), .history_key = me_.history_key(), .transport = {}},
                            handlers_, kMe, kOwner);
  }
  std::optional<std::string> mark() { return me_.blob_text(keys::rekey_pending("g")); }

  std::unique_ptr<ScriptedRelay> relay_;
  messaging::InboundHandlers handlers_;
};

TEST_F(GroupSyncUpkeep, APendingRekeyIsSentUntilEveryTargetHasTheChain) {
  ASSERT_EQ(mark(), "1");
  sync();
  EXPECT_EQ(enqueued(), 3u) << "Bob's two devices and the own other device";
  EXPECT_EQ(mark(), "1") << "Carol's bundle cannot be fetched here, so she is not covered";

  MUST(messenger_store::remove_group_member(db(), "g", "carol"));
  sync();
  EXPECT_EQ(mark(), "0");
  EXPECT_EQ(enqueued(), 3u) << "the others have it already";
}

// The rekey's first step asks the relays only for the bundles of members whose keys this
// device does not know: a pinned contact and a multi-device contact are passed over.
TEST_F(GroupSyncUpkeep, KeysAreLearntOnlyForMembersWithoutKnownKeys) {
  me_.contact("dave", "Trusted");
  me_.blob(keys::contact_mailbox("dave"), "mb-dave");
  MUST(messenger_store::add_group_member(db(), "g", "dave", "mb-dave", "member"));
  const auto client = MUST(messenger_relay_client::RelayClient::with_transport(relay_->base(), {}));
  MUST(learn_member_keys(db(), MemberRelays::single(client), "g", kMe));
  size_t asked = 0;
  for (const auto& request : relay_->received()) {
    EXPECT_EQ(request.body.find(std::string(kCarolMailbox)), std::string::npos);
    EXPECT_EQ(request.body.find(std::string(kBobMailbox)), std::string::npos);
    asked += request.body.find("mb-dave") != std::string::npos;
  }
  EXPECT_GE(asked, 1u) << "Dave's bundle was asked for";
}

}  // namespace
}  // namespace messenger_app::groups
