// Swarm resolution against five real relays on loopback with self-signed TLS: a signed relay
// list of them stored in a real profile database resolves to members whose pinned clients reach
// them, a list naming another key for one relay makes that client fail its handshake, and a
// pinned root key without a list leaves no relay at all.
#include <gtest/gtest.h>

#include "http/testing/certificates.h"
#include "messenger_app/swarm_routing/relay_list_store.h"
#include "messenger_app/swarm_routing/swarm_resolution.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/profile_test_support.h"
#include "relay_swarm.h"

namespace e2e {
namespace {

namespace sr = messenger_app::swarm_routing;
namespace rc = messenger_relay_client;
using Members = sr::SwarmResolveMembers::Members;

int64_t now() { return std::time(nullptr); }

int health(const sr::SwarmMember& member,
           std::optional<rc::RelayTlsPinRefused>* refusal = nullptr) {
  auto client = sr::member_client(member, rc::TransportConfig::direct());
  if (!client) return -1;
  auto answer = client->send(rc::RelayRequest::get("/health"));
  if (refusal) *refusal = client->tls_pin_refusal();
  return answer ? answer->status() : 0;
}

class SwarmRoutingE2e : public ::testing::Test {
 protected:
  void SetUp() override { sr::testing::accepted_test_chain(); }

  // Pins the root and stores a list of `entries`; false when the store refuses it.
  bool store_list(messenger_store::EncryptedDb& db,
                  const std::vector<sr::testing::RelayEndpoint>& entries, uint64_t epoch) {
    if (!sr::pin_root_pubkey(db, keys_.root.public_key_bytes())) return false;
    sr::testing::ListTerms terms;
    terms.epoch = epoch;
    terms.expires_at = now() + 3600;
    std::string json = sr::testing::json_of(sr::testing::signed_list_v2(keys_, entries, terms));
    auto stored = sr::store_verified_relay_list_v2_under(sr::BuildChain::of_build(), db, json,
                                                         "testnet", now());
    return stored && *stored == entries.size();
  }

  sr::testing::ListKeys keys_;
};

TEST_F(SwarmRoutingE2e, StoredListResolvesFivePinnedMembers) {
  RelaySwarm relays(5);
  ASSERT_EQ(relays.endpoints().size(), 5u);
  messenger_app::testing::TempDir dir;
  auto db = messenger_app::testing::scratch_db(dir);
  ASSERT_TRUE(store_list(db, relays.endpoints(), 1));

  auto resolved = sr::resolve_swarm_members(db, "mailbox-e2e", false);
  ASSERT_TRUE(std::holds_alternative<Members>(resolved.value));
  const auto& members = std::get<Members>(resolved.value).members;
  ASSERT_EQ(members.size(), 5u);
  for (const auto& member : members) {
    EXPECT_TRUE(member.relay_key.has_value()) << member.base;
    EXPECT_EQ(health(member), 200) << member.base;
  }
  // The book learnt the same pins: a plain client for each base is pinned too.
  for (size_t i = 0; i < relays.size(); ++i) {
    auto client = sr::relay_client(relays.base(i), rc::TransportConfig::direct());
    ASSERT_TRUE(client.has_value()) << relays.base(i);
    auto answer = client->send(rc::RelayRequest::get("/health"));
    ASSERT_TRUE(answer.has_value()) << relays.base(i);
    EXPECT_EQ(answer->status(), 200);
  }

  // The root stays pinned when the list goes: no relay at all, the chain swarm not consulted.
  ASSERT_TRUE(sr::reset_relay_list(db).has_value());
  EXPECT_EQ(sr::resolve_swarm_members(db, "mailbox-e2e", false),
            sr::SwarmResolveMembers{sr::SwarmResolveMembers::NoValidList{}});
  messenger_app::testing::TempDir fresh_dir;
  auto fresh = messenger_app::testing::scratch_db(fresh_dir);
  ASSERT_TRUE(sr::pin_root_pubkey(fresh, keys_.root.public_key_bytes()).has_value());
  EXPECT_EQ(sr::resolve_swarm_members(fresh, "mailbox-e2e", false),
            sr::SwarmResolveMembers{sr::SwarmResolveMembers::NoValidList{}});
  EXPECT_EQ(sr::swarm_bases(fresh, "mailbox-e2e", false), std::nullopt);
}

TEST_F(SwarmRoutingE2e, ListNamingAnotherKeyFailsThatHandshake) {
  RelaySwarm relays(5);
  ASSERT_EQ(relays.endpoints().size(), 5u);
  auto entries = relays.endpoints();
  entries[2].tls_spki = http::testing::TestCertificate::make({}).spki_der();
  messenger_app::testing::TempDir dir;
  auto db = messenger_app::testing::scratch_db(dir);
  ASSERT_TRUE(store_list(db, entries, 2));

  auto resolved = sr::resolve_swarm_members(db, "mailbox-e2e", false);
  ASSERT_TRUE(std::holds_alternative<Members>(resolved.value));
  for (const auto& member : std::get<Members>(resolved.value).members) {
    std::optional<rc::RelayTlsPinRefused> refusal;
    int status = health(member, &refusal);
    if (member.base == relays.base(2)) {
      EXPECT_EQ(status, 0);
      ASSERT_TRUE(refusal.has_value());
      EXPECT_TRUE(std::holds_alternative<rc::PinRefusedMismatch>(*refusal)) << display(*refusal);
    } else {
      EXPECT_EQ(status, 200) << member.base;
      EXPECT_EQ(refusal, std::nullopt);
    }
  }
}

}  // namespace
}  // namespace e2e
