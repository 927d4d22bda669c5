// The real tavrin-relay-server taking its roster membership from a chain gateway: a loopback
// stand-in gateway serving generated rosters whose leaves and anchors prove themselves (or, for
// a lying gateway, do not). The relay decides at start, re-decides on its refresh interval as
// the chain moves, follows the chain tip, and remembers a proven roster across a restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "base/testing/byte_fixtures.h"
#include "gateway_relay.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_gateway_client/testing/fake_gateway.h"
#include "messenger_gateway_client/testing/roster_answers.h"
#include "messenger_gateway_client/testing/roster_gateway.h"
#include "running_relay.h"

namespace e2e {
namespace {

namespace gwt = messenger_gateway_client::testing;
namespace fixture = messenger_registration::testing;
using base::testing::filled;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr const char* kGuarded = R"({"error":"RelayNotInFinalizedRoster","state":"UNLISTED"})";
constexpr const char* kDataRoute = "/v1/admin/stats";

// Polls `metric` until it equals `want`, for a few refresh intervals.
bool metric_reaches(const RunningRelay& relay, std::string_view metric, int64_t want) {
  for (int i = 0; i < 100; ++i) {
    if (relay.metric(metric) == want) return true;
    std::this_thread::sleep_for(milliseconds(50));
  }
  return false;
}

size_t count_of(const std::string& text, std::string_view needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// One persistent relay store with its identity key read once, and a gateway the relay is
// configured to ask, refreshing every second.
class RelayChainMembershipE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    auto me = stored_relay_identity(dir_.path());
    ASSERT_TRUE(me);
    me_ = *me;
  }

  std::map<std::string, std::string> env() const {
    return gateway_relay_env(dir_.path(), gateway_.base(), 1);
  }

  // A roster of two other relays, with this one when `with_me`, at roster epoch `epoch`.
  fixture::RosterChain roster(bool with_me, uint32_t epoch = 5,
                              std::optional<Hash32> genesis = std::nullopt) const {
    auto shape = gwt::kV1;
    shape.relay_ids = {filled(0x11), filled(0xee)};
    if (with_me) shape.relay_ids.push_back(me_);
    shape.roster_epoch = epoch;
    shape.genesis = genesis;
    return fixture::roster_chain(shape);
  }

  messenger_app::testing::TempDir dir_;
  Hash32 me_{};
  gwt::FakeGateway gateway_;
};

TEST_F(RelayChainMembershipE2e, ARelayTheProvenRosterListsServesAndFollowsTheTip) {
  const auto chain = roster(true);
  gwt::serve_boundary(gateway_, chain);
  RunningRelay relay(env());
  ASSERT_TRUE(relay.client);
  EXPECT_TRUE(
      relay.says("Tavrin relay: membership=ROSTER_ACTIVE roster_source=CHAIN_TRST (data "
                 "routes served)"));
  EXPECT_NE(relay.get(kDataRoute).status, 503);
  EXPECT_EQ(relay.metric("membership_state"), 3);
  EXPECT_EQ(relay.metric("membership_roster_active"), 1);
  EXPECT_EQ(relay.metric("membership_roster_epoch"), 5);
  // The poller asks at once: the anchor answer's tip, 59 blocks above the anchor.
  EXPECT_TRUE(metric_reaches(relay, "tip_height", chain.height + 59));
  EXPECT_EQ(relay.metric("tip_height_known"), 1);
  auto ahead = gwt::anchor_answer(chain, 60);
  ahead.tip_height = 9000;
  gateway_.answer_json("/network/roster/anchor", gwt::to_json(ahead));
  EXPECT_TRUE(metric_reaches(relay, "tip_height", 9000));
  // A gateway that stops answering leaves the height and forgets that it is known.
  gateway_.answer("/network/roster/anchor", {.status = 503});
  EXPECT_TRUE(metric_reaches(relay, "tip_height_known", 0));
  EXPECT_EQ(relay.metric("tip_height"), 9000);
}

TEST_F(RelayChainMembershipE2e, ARelayTheProvenRosterDoesNotListStaysGuarded) {
  gwt::serve_boundary(gateway_, roster(false));
  RunningRelay relay(env());
  ASSERT_TRUE(relay.client);
  EXPECT_TRUE(relay.says("membership=UNLISTED roster_source=CHAIN_TRST (data routes 503)"));
  EXPECT_TRUE(relay.warns(
      "Tavrin relay: UNLISTED: ключ этого реле НЕ входит в 2 член(ов) финализированной проекции "
      "TRST эпохи 5 (проекция сошлась — расходится личность реле, а не цепь)\n"))
      << relay.process.err();
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", kDataRoute}, {"GET", "/v1/relay/info/"}, {"POST", "/v1/mailbox/enqueue"}}) {
    const HttpAnswer refused = relay.get(path, method);
    EXPECT_EQ(refused.status, 503) << path;
    EXPECT_EQ(refused.body, kGuarded) << path;
  }
  for (const char* open : {"/health", "/v1/relay/info", "/v1/relay/info?x=1"}) {
    EXPECT_EQ(relay.get(open).status, 200) << open;
  }
  EXPECT_EQ(relay.metric("membership_state"), 2);
  EXPECT_EQ(relay.metric("membership_roster_active"), 0);
}

TEST_F(RelayChainMembershipE2e, TheChainMovingReDecidesAndAFailureHoldsTheDecision) {
  gwt::serve_boundary(gateway_, roster(false));
  RunningRelay relay(env());
  ASSERT_TRUE(relay.client);
  ASSERT_TRUE(relay.says("membership=UNLISTED roster_source=CHAIN_TRST"));
  const int64_t transitions = relay.metric("membership_transitions_total").value_or(-1);

  // The next epoch's roster lists this relay.
  gwt::serve_boundary(gateway_, roster(true, 6));
  EXPECT_TRUE(
      relay.says("Tavrin relay: membership UNLISTED -> ROSTER_ACTIVE: own key in "
                 "verified roster at height 501 (epoch 6, 3 member(s))",
                 seconds(10)))
      << relay.process.out();
  EXPECT_NE(relay.get(kDataRoute).status, 503);

  // A lying gateway (a root its anchor does not commit to) and then a failing one: each reason
  // is reported once, and the relay keeps serving.
  auto lying = roster(true, 6);
  gwt::serve_projection(gateway_, lying);
  auto snapshot = gwt::snapshot_answer(lying);
  snapshot.anchor->merkle_root_internal = std::string(64, 'd');
  gateway_.answer_json("/network/roster/snapshot", gwt::to_json(snapshot));
  const std::string lie =
      "Tavrin relay: membership ROSTER_ACTIVE held: roster not verified (проекция не сходится: "
      "пересчитанный нами корень ростера не равен корню, который несёт якорь блока) — previous "
      "decision kept, no transition on a gateway failure";
  EXPECT_TRUE(relay.says(lie, seconds(10))) << relay.process.out();
  gateway_.answer("/network/roster/boundary", {.status = 500});
  const std::string down =
      "Tavrin relay: membership ROSTER_ACTIVE held: roster not verified (шлюз недоступен: "
      "/network/roster/boundary: статус 500) — previous decision kept, no transition on a gateway "
      "failure";
  EXPECT_TRUE(relay.says(down, seconds(10))) << relay.process.out();
  const std::string& later = relay.out_after(milliseconds(2500));
  EXPECT_EQ(count_of(later, down), 1u);
  EXPECT_EQ(count_of(later, lie), 1u);
  EXPECT_NE(relay.get(kDataRoute).status, 503);

  // The epoch after drops it again.
  gwt::serve_boundary(gateway_, roster(false, 7));
  EXPECT_TRUE(
      relay.says("Tavrin relay: membership ROSTER_ACTIVE -> UNLISTED: own key absent from "
                 "verified roster at height 501 (epoch 7, 2 member(s)); mailboxes kept, "
                 "data routes 503",
                 seconds(10)))
      << relay.process.out();
  EXPECT_EQ(relay.get(kDataRoute).body, kGuarded);
  EXPECT_EQ(relay.metric("membership_transitions_total"), transitions + 2);
  EXPECT_GE(relay.metric("membership_refreshes_total").value_or(0), 4);
}

TEST_F(RelayChainMembershipE2e, AGatewayThatLiesIsNotBelieved) {
  struct Case {
    const char* what;
    std::function<void(gwt::FakeGateway&)> serve;
    std::string warning;
  };
  const auto listing_me = roster(true);
  const auto other_chain = roster(true, 5, filled(0x99));
  const Case cases[] = {
      {"a root the anchor does not commit to",
       [&](auto& g) {
         gwt::serve_projection(g, listing_me);
         auto snapshot = gwt::snapshot_answer(listing_me);
         snapshot.anchor->merkle_root_internal = std::string(64, 'd');
         g.answer_json("/network/roster/snapshot", gwt::to_json(snapshot));
       },
       "(проекция не сходится: пересчитанный нами корень ростера не равен корню, который несёт "
       "якорь блока)"},
      {"an anchor counting another member",
       [&](auto& g) {
         gwt::serve_projection(g, listing_me);
         auto snapshot = gwt::snapshot_answer(listing_me);
         snapshot.anchor->member_count += 1;
         g.answer_json("/network/roster/snapshot", gwt::to_json(snapshot));
       },
       "(проекция не сходится: member_count якоря не равен числу членов проекции)"},
      {"a registry row the published leaf was not built from",
       [&](auto& g) {
         gwt::serve_projection(g, listing_me);
         auto registry = gwt::registry_answer(listing_me);
         registry.relays[0].last_heartbeat_height += 1;
         g.answer_json("/network/relays", gwt::to_json(registry));
       },
       "(шлюз недоступен: "},
      {"the roster of another chain", [&](auto& g) { gwt::serve_projection(g, other_chain); },
       "(шлюз недоступен: "},
      {"a boundary of another chain", [&](auto& g) { gwt::serve_boundary(g, other_chain); },
       "(шлюз недоступен: /network/roster/boundary: "},
      {"a gateway of another network",
       [&](auto& g) {
         gwt::serve_boundary(g, listing_me);
         g.answer_json("/server/info", gwt::server_info_body("mainnet"));
       },
       "(ChainMismatch)"},
      {"an anchor that is not final", [&](auto& g) { gwt::serve_projection(g, listing_me, 59); },
       "(якорь ростера имеет 59 подтверждений при требуемых 60 — проекция не финализирована)"},
  };
  for (const auto& c : cases) {
    gwt::FakeGateway gateway;
    c.serve(gateway);
    auto lied_to = env();
    lied_to["TAVRIN_RELAY_GATEWAY_URL"] = gateway.base();
    RunningRelay relay(lied_to);
    ASSERT_TRUE(relay.client) << c.what;
    EXPECT_TRUE(relay.says("membership=UNLISTED roster_source=NONE (data routes 503)")) << c.what;
    EXPECT_TRUE(relay.warns("Tavrin relay: UNLISTED: цепной ростер не получен (")) << c.what;
    EXPECT_TRUE(relay.warns(c.warning)) << c.what << "\n" << relay.process.err();
    EXPECT_EQ(relay.get(kDataRoute).status, 503) << c.what;
    EXPECT_EQ(relay.metric("membership_roster_remembered"), 0) << c.what;
  }
}

TEST_F(RelayChainMembershipE2e, AProvenRosterIsRememberedAcrossARestart) {
  const auto chain = roster(true);
  gwt::serve_boundary(gateway_, chain);
  {
    RunningRelay relay(env());
    ASSERT_TRUE(relay.client);
    ASSERT_TRUE(relay.says("membership=ROSTER_ACTIVE roster_source=CHAIN_TRST"));
  }
  // After the restart the gateway shows the same roster under an anchor that is not final: the
  // remembered roster, which that anchor still commits to, decides.
  gwt::serve_projection(gateway_, chain, 59);
  {
    RunningRelay relay(env());
    ASSERT_TRUE(relay.client);
    EXPECT_TRUE(
        relay.says("membership=ROSTER_ACTIVE roster_source=CHAIN_TRST (data routes served)"))
        << relay.process.out() << relay.process.err();
    // The refresh names the reason once.
    EXPECT_TRUE(
        relay.says("Tavrin relay: membership ROSTER_ACTIVE held by roster memory: roster "
                   "not verified (якорь ростера имеет 59 подтверждений при требуемых 60 — "
                   "проекция не финализирована)",
                   seconds(10)))
        << relay.process.out();
    EXPECT_NE(relay.get(kDataRoute).status, 503);
    EXPECT_EQ(relay.metric("membership_roster_remembered"), 1);
    EXPECT_EQ(count_of(relay.out_after(milliseconds(2500)), "held by roster memory"), 1u);
    EXPECT_EQ(relay.metric("membership_state"), 3);
  }
  // The memory never stands in for a gateway that cannot be asked.
  gateway_.answer("/network/roster/boundary", {.status = 500});
  RunningRelay relay(env());
  ASSERT_TRUE(relay.client);
  EXPECT_TRUE(relay.says("membership=UNLISTED roster_source=NONE (data routes 503)"));
  EXPECT_EQ(relay.get(kDataRoute).status, 503);
}

}  // namespace
}  // namespace e2e
