/*
 * Checks which route send_path picks for a mailbox and whether that route can be used, over a
 * store that the fixture fills. A stored relay list gives a swarm, and a pinned root without a
 * list gives list-unavailable. The self-hosted relay counts only when no root is pinned; with
 * neither there is no relay. The kind of route and can_send are checked separately, because a
 * route can be chosen and still be unable to send.
 */
#include "messenger_app/relay_bootstrap/send_path.h"

#include <gtest/gtest.h>

#include "messenger_app/messaging/envelope_id.h"
#include "messenger_app/relay_bootstrap/self_host_relay.h"
#include "messenger_app/swarm_routing/relay_list_store.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/profile_test_support.h"

namespace messenger_app::relay_bootstrap {
namespace {

namespace t = messenger_app::testing;
namespace st = swarm_routing::testing;

class SendPathTest : public ::testing::Test {
 protected:
  void SetUp() override { st::accepted_test_chain(); }
  void pin_root() {
    ASSERT_TRUE(swarm_routing::pin_root_pubkey(db, keys.root.public_key_bytes()).has_value());
  }
  // Pins the root of the same keys that sign the list, then stores the list as verified at the
  // current time.
  void store_list(std::vector<st::RelayEndpoint> endpoints) {
    pin_root();
    auto json = st::json_of(st::signed_list_v2(keys, std::move(endpoints)));
    ASSERT_TRUE(swarm_routing::store_verified_relay_list_v2_under(
                    swarm_routing::BuildChain::of_build(), db, json, "testnet",
                    int64_t(messaging::unix_now_secs()))
                    .has_value());
  }
  void set_self_host(std::string_view base) {
    ASSERT_TRUE(set_self_host_relay(db, base).has_value());
  }

  // Declared before db, whose initialiser uses it; members are destroyed in reverse, so the store
  // closes before its directory goes.
  t::TempDir dir;
  messenger_store::EncryptedDb db = t::scratch_db(dir);
  st::ListKeys keys;
};

TEST_F(SendPathTest, SwarmFromAVerifiedListEvenWithASelfHostedRelay) {
  store_list({st::endpoint("a", "https://a.send.test"), st::endpoint("b", "https://b.send.test"),
              st::endpoint("c", "https://c.send.test")});
  set_self_host("http://127.0.0.1:7000");
  auto path = send_path(db, "mailbox-1", false);
  EXPECT_EQ(path, SendPath{SendPath::Swarm{3}});
  EXPECT_TRUE(path.can_send());
}

TEST_F(SendPathTest, MembersWithoutATlsKeyCannotBeReached) {
  store_list({st::endpoint("a", "https://a.nokey.test", {}),
              st::endpoint("b", "https://b.nokey.test", {})});
  auto path = send_path(db, "mailbox-1", false);
  // The route stays a swarm, with 0 of the 2 listed members counted, and that count leaves nothing
  // to send to.
  EXPECT_EQ(path, SendPath{SendPath::Swarm{0}});
  EXPECT_FALSE(path.can_send());
}

TEST_F(SendPathTest, WithoutASwarm) {
  struct Case {
    // True pins the root but stores no list, so the last row stays list-unavailable even with a
    // self-hosted relay set.
    bool trust_anchor;
    std::optional<std::string> self_host;
    SendPath path;
    // Goes into the failure text together with the relay, since rows share a name.
    std::string_view name;
    bool can_send;
  } cases[] = {
      {false, std::nullopt, {SendPath::NoRelay{}}, "no-relay", false},
      {false,
       "http://127.0.0.1:7000",
       {SendPath::SelfHost{"http://127.0.0.1:7000"}},
       "self-host",
       true},
      // No pin for it anywhere: the pin rules refuse an https relay without one.
      {false,
       "https://own.send.test",
       {SendPath::SelfHost{"https://own.send.test"}},
       "self-host",
       false},
      {true, std::nullopt, {SendPath::ListUnavailable{}}, "list-unavailable", false},
      {true, "http://127.0.0.1:7000", {SendPath::ListUnavailable{}}, "list-unavailable", false},
  };
  for (const auto& c : cases) {
    t::TempDir case_dir;
    // Each row gets a new store, or a pin or relay set by an earlier row would decide this one.
    db = t::scratch_db(case_dir);
    if (c.trust_anchor) pin_root();
    if (c.self_host) set_self_host(*c.self_host);
    auto path = send_path(db, "mailbox-1", false);
    EXPECT_EQ(path, c.path) << c.name << " " << c.self_host.value_or("-");
    EXPECT_EQ(path.can_send(), c.can_send) << c.name << " " << c.self_host.value_or("-");
  }
}

}  // namespace
}  // namespace messenger_app::relay_bootstrap
