/*
 * Checks how a relay decides whether it belongs to the verified roster, and how it learns the
 * chain tip. Hand-built roster answers go either straight into apply_chain_roster_answer or
 * through MembershipRefresh::step, which returns a line to report or nothing; both move the
 * LiveMembership cell and the counters. The ChainTip tests run the fetch, its publication and the
 * poller against a loopback gateway. The counters and the last verified roster outlive a single
 * test, so the tests compare differences or set a starting value first.
 */
#include "messenger_relay_server/membership_refresh.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "messenger_gateway_client/testing/fake_gateway.h"
#include "messenger_gateway_client/testing/header_pages.h"
#include "messenger_gateway_client/testing/roster_answers.h"
#include "messenger_gateway_client/wire_hex.h"
#include "messenger_registration/spv_pow.h"
#include "messenger_registration/testing/chain_fixture.h"
#include "messenger_relay_server/counters.h"
#include "messenger_relay_server/testing/relay_fixture.h"

namespace messenger_relay_server::membership {
namespace {

namespace gwt = messenger_gateway_client::testing;
namespace fixture = messenger_registration::testing;
using chain_roster::Acceptance;
using chain_roster::ChainRosterError;
using chain_roster::ChainRosterOutcome;

// Fills the whole key with one byte, so two keys are equal exactly when their bytes are. The
// result also serves as a 32-byte root or hash, as for kRoot below.
IdentityKey key(uint8_t byte) {
  IdentityKey out;
  out.fill(byte);
  return out;
}

const IdentityKey kMe = key(0x77);
const std::array<uint8_t, 32> kRoot = key(0xa0);
// The two rosters differ in epoch (5 and 6) and in size (2 and 3 members), so an expected text
// such as "epoch 6, 3 member(s)" shows which of them was judged.
const VerifiedRoster kWithMe{{key(0x11), kMe}, 5};
const VerifiedRoster kWithoutMe{{key(0x11), key(0x22), key(0x33)}, 6};
constexpr const char* kListen = "0.0.0.0:8443";

// Builds a successful answer. By default it is anchored at height 500, and its last field repeats
// the roster's own epoch so that the two agree.
ChainRosterOutcome verified(const VerifiedRoster& roster,
                            Acceptance acceptance = Acceptance::Anchored,
                            std::optional<int64_t> height = 500) {
  return {height, roster, acceptance, kRoot, uint32_t(roster.epoch)};
}
// Builds a failed answer. The text reappears in the expected lines after the gateway-unavailable
// prefix, which is how "down" and "other" become two different reasons.
ChainRosterOutcome unavailable(std::string text) {
  return chain_roster::failed_outcome({ChainRosterError::Kind::Unavailable, std::move(text)});
}

// A snapshot of two running counters. The member initializers read them at construction, so
// declaring a Counts fixes the baseline, and since() takes a second snapshot and subtracts: 7
// refreshes before and 8 now give 1. Declare it directly before the calls to be counted, or
// earlier calls slip into the difference.
struct Counts {
  uint64_t refreshes = counters().membership_refreshes.load();
  uint64_t transitions = counters().membership_transitions.load();
  Counts since() const {
    Counts now;
    return {now.refreshes - refreshes, now.transitions - transitions};
  }
};

// Each case starts a new cell in its own state and applies one answer. The expected text is
// compared in full, so a change of wording in the production code has to be made here too.
TEST(MembershipApply, TransitionsAndTheirDetails) {
  struct Case {
    const char* what;
    RelayMembership from;
    ChainRosterOutcome answer;
    std::optional<IdentityKey> identity;
    ApplyOutcome expected;
  };
  // A verified roster with no members is still a valid answer, not an error: it takes an active
  // relay off the list, with a text of its own.
  const VerifiedRoster empty{{}, 9};
  const Case cases[] = {
      {"listed", RelayMembership::Unlisted, verified(kWithMe), kMe,
       Changed{RelayMembership::Unlisted, RelayMembership::RosterActive,
               "membership UNLISTED -> ROSTER_ACTIVE: own key in verified roster at height 500 "
               "(epoch 5, 2 member(s))"}},
      {"listed in the window", RelayMembership::Unlisted, verified(kWithMe, Acceptance::Window),
       kMe,
       Changed{RelayMembership::Unlisted, RelayMembership::RosterActive,
               "membership UNLISTED -> ROSTER_ACTIVE: own key in verified roster at height 500 "
               "(epoch 5, 2 member(s)) [D-374 window: accepted without anchor]"}},
      {"dropped", RelayMembership::RosterActive, verified(kWithoutMe), kMe,
       Changed{RelayMembership::RosterActive, RelayMembership::Unlisted,
               "membership ROSTER_ACTIVE -> UNLISTED: own key absent from verified roster at "
               "height 500 (epoch 6, 3 member(s)); mailboxes kept, data routes 503"}},
      {"an empty roster", RelayMembership::RosterActive, verified(empty, Acceptance::Window), kMe,
       Changed{RelayMembership::RosterActive, RelayMembership::Unlisted,
               "membership ROSTER_ACTIVE -> UNLISTED: verified roster at height 500 is empty "
               "(epoch 9): NO CHAIN RELAYS YET: в цепи ещё нет зарегистрированных реле [D-374 "
               "window: accepted without anchor]; mailboxes kept, data routes 503"}},
      {"no identity key", RelayMembership::DevLocal,
       verified(kWithMe, Acceptance::Other, std::nullopt), std::nullopt,
       Changed{RelayMembership::DevLocal, RelayMembership::Unlisted,
               "membership DEV_LOCAL -> UNLISTED: relay_identity_v1 unreadable, membership cannot "
               "be established (verified roster at height ?, epoch 5)"}},
      {"still listed", RelayMembership::RosterActive, verified(kWithMe), kMe,
       Unchanged{RelayMembership::RosterActive}},
  };
  // The identity is the relay's own key. Where it is nullopt, the expected result is Unlisted
  // although the roster holds kMe, and the missing height is printed as "?".
  for (const auto& c : cases) {
    LiveMembership live(c.from);
    const Counts before;
    const auto applied = apply_chain_roster_answer(live, c.answer.verdict, c.answer.snapshot_height,
                                                   c.answer.acceptance, c.identity, kListen);
    EXPECT_EQ(applied, c.expected) << c.what;
    // Only Changed carries a new state. For the unchanged case the cell has to stay where it
    // started.
    const bool changed = std::holds_alternative<Changed>(c.expected);
    const RelayMembership now = changed ? std::get<Changed>(c.expected).to : c.from;
    EXPECT_EQ(live.get(), now) << c.what;
    // The gauge has to match without a transition too: the case before "still listed" left the
    // relay Unlisted, and this one expects the value for RosterActive.
    EXPECT_EQ(counters().membership_state.load(), uint64_t(cell_value(now))) << c.what;
    EXPECT_EQ(before.since().refreshes, 1u) << c.what;
    EXPECT_EQ(before.since().transitions, changed ? 1u : 0u) << c.what;
    // The roster is kept as the last verified one whatever it says about this relay, so also when
    // the relay is dropped or has no identity key.
    EXPECT_EQ(last_verified_roster(), *c.answer.roster()) << c.what;
  }
}

TEST(MembershipApply, AnErrorChangesNothingButTheCount) {
  LiveMembership live(RelayMembership::RosterActive);
  // A good answer comes first so that the gauge and the last verified roster hold known values,
  // against which the failed answer can be seen to change nothing.
  apply_chain_roster_answer(live, kWithMe, 500, Acceptance::Anchored, kMe, kListen);
  const uint64_t state = counters().membership_state.load();
  const Counts before;
  const auto answer = unavailable("down");
  EXPECT_EQ(apply_chain_roster_answer(live, answer.verdict, std::nullopt, Acceptance::Other, kMe,
                                      kListen),
            ApplyOutcome(Refused{RelayMembership::RosterActive, "шлюз недоступен: down"}));
  EXPECT_EQ(live.get(), RelayMembership::RosterActive);
  EXPECT_EQ(counters().membership_state.load(), state);
  EXPECT_EQ(last_verified_roster(), kWithMe);
  // A failed answer still counts as a refresh, so this counter tells how often an answer was
  // applied and not how often one was verified.
  EXPECT_EQ(before.since().refreshes, 1u);
  EXPECT_EQ(before.since().transitions, 0u);
}

// One refresh object takes the whole sequence, because it remembers the last reported reason
// between steps. The order of the steps therefore matters: each expectation depends on what was
// reported before it.
TEST(MembershipRefreshStep, EachHeldReasonIsReportedOnce) {
  LiveMembership live(RelayMembership::Unlisted);
  MembershipRefresh refresh(live, kListen, kMe);
  const std::string held =
      "membership UNLISTED held: roster not verified (шлюз недоступен: down) — previous decision "
      "kept, no transition on a gateway failure";
  const Counts before;
  EXPECT_EQ(refresh.step(unavailable("down")), held);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(refresh.step(unavailable("down")), std::nullopt);
  // Silent steps count as well: the one reported failure and the nine repeated ones make 10.
  EXPECT_EQ(before.since().refreshes, 10u);
  EXPECT_EQ(before.since().transitions, 0u);
  // A changed reason is reported again.
  EXPECT_NE(refresh.step(unavailable("other")), std::nullopt);
  // A verified answer without a change clears the last reason, so the same failure is new.
  EXPECT_EQ(refresh.step(verified(kWithoutMe)), std::nullopt);
  EXPECT_EQ(refresh.step(unavailable("down")), held);
  // A transition is always reported, and clears the reason too.
  EXPECT_EQ(refresh.step(verified(kWithMe)),
            "membership UNLISTED -> ROSTER_ACTIVE: own key in verified roster at height 500 "
            "(epoch 5, 2 member(s))");
  EXPECT_EQ(live.get(), RelayMembership::RosterActive);
  EXPECT_NE(refresh.step(unavailable("down")), std::nullopt);
}

TEST(MembershipRefreshStep, TheRosterMemoryHoldsAMemberThroughAnUnfinishedAnchor) {
  auto store = memory_store();
  const auto genesis = fixture::test_genesis();
  LiveMembership live(RelayMembership::Unlisted);
  MembershipRefresh refresh(live, kListen, kMe);
  refresh.with_memory(roster_memory::RosterMemoryBook::open(store, genesis));
  // This verified answer makes the relay a member and gives the memory the roster it later falls
  // back on.
  EXPECT_NE(refresh.step(verified(kWithMe)), std::nullopt);

  // The next epoch's anchor is not final yet: the remembered roster decides, reported once.
  const ChainRosterOutcome shallow{700, ChainRosterError::not_final(12), Acceptance::Other,
                                   key(0xb0), 6};
  const std::string line =
      "membership ROSTER_ACTIVE held by roster memory: roster not verified (якорь ростера имеет 12 "
      "подтверждений при требуемых 60 — проекция не финализирована)";
  EXPECT_EQ(refresh.step(shallow), line);
  EXPECT_EQ(refresh.step(shallow), std::nullopt);
  EXPECT_EQ(live.get(), RelayMembership::RosterActive);
  // This is a state and not a count of steps: it stays 1 after two held answers and is back at 0
  // once verified answers decide again.
  EXPECT_EQ(counters().roster_remembered.load(), 1u);

  // A store that cannot take the next roster is named on every line that comes with it.
  store->locked([](RelayStore& s) { s.fail_commits_for_drill(true); });
  // The failed write does not stop the decision. The membership still changes, and the failure is
  // only added to the end of the line.
  EXPECT_EQ(refresh.step(verified(kWithoutMe)),
            "membership ROSTER_ACTIVE -> UNLISTED: own key absent from verified roster at height "
            "500 (epoch 6, 3 member(s)); mailboxes kept, data routes 503; roster memory not "
            "written: Internal");
  // A second change while commits still fail. The note about the memory comes again, unlike a
  // repeated reason for holding, which is reported once.
  const ChainRosterOutcome relisted{900, kWithMe, Acceptance::Anchored, key(0xc0), 5};
  EXPECT_EQ(refresh.step(relisted),
            "membership UNLISTED -> ROSTER_ACTIVE: own key in verified roster at height 900 "
            "(epoch 5, 2 member(s)); roster memory not written: Internal");
  store->locked([](RelayStore& s) { s.fail_commits_for_drill(false); });
  EXPECT_EQ(counters().roster_remembered.load(), 0u);
}

// The tip poller's fetch against a real loopback gateway.
TEST(ChainTip, FetchedFromTheAnchorAnswerAndNeverLowered) {
  gwt::FakeGateway gateway;
  const auto chain = fixture::roster_chain(gwt::kV1);
  gateway.answer_json("/network/roster/anchor", gwt::to_json(gwt::anchor_answer(chain, 60)));
  chain_roster::ChainRosterConfig config;
  config.gateway_url = gateway.base();
  config.chain_id = "tavrin-testnet";
  config.genesis = fixture::test_genesis();
  // The anchor's own block counts as its first confirmation, so 60 confirmations put the tip 59
  // blocks above it: an anchor at 1000 would give 1059.
  const int64_t tip = chain.height + 59;
  EXPECT_EQ(fetch_chain_tip(config), tip);
  // The order is part of the expectation: the gateway's information is asked for first, then the
  // anchor.
  EXPECT_EQ(gateway.paths(), (std::vector<std::string>{"/server/info", "/network/roster/anchor"}));

  // Publishing does not lower the height, so a higher value left by other code would survive and
  // hide the one published here.
  counters().tip_height.store(0);
  publish_chain_tip(fetch_chain_tip(config));
  EXPECT_EQ(counters().tip_height.load(), uint64_t(tip));
  EXPECT_EQ(counters().tip_known.load(), 1u);

  // "zz" is not hexadecimal, so the body is well-formed JSON whose anchor still cannot be read.
  auto broken = gwt::anchor_answer(chain, 60);
  broken.anchor->coinbase_txid = "zz";
  struct Case {
    const char* what;
    std::function<void(gwt::FakeGateway&)> change;
  };
  const Case cases[] = {
      {"an anchor that does not read",
       [&](auto& g) { g.answer_json("/network/roster/anchor", gwt::to_json(broken)); }},
      {"no anchor answer", [](auto& g) { g.answer("/network/roster/anchor", {.status = 502}); }},
      {"a body that is no answer",
       [](auto& g) { g.answer_json("/network/roster/anchor", "not json"); }},
      {"a gateway of another network",
       [](auto& g) { g.answer_json("/server/info", gwt::server_info_body("mainnet")); }},
      {"no server information", [](auto& g) { g.answer("/server/info", {.status = 500}); }},
  };
  // Each case starts from a gateway that would answer correctly and spoils one thing, so the
  // missing tip can be put down to that change alone.
  for (const auto& c : cases) {
    gwt::FakeGateway other;
    other.answer_json("/network/roster/anchor", gwt::to_json(gwt::anchor_answer(chain, 60)));
    c.change(other);
    config.gateway_url = other.base();
    const auto fetched = fetch_chain_tip(config);
    EXPECT_EQ(fetched, std::nullopt) << c.what;
    // Publishing no tip clears tip_known but leaves the last height standing, so a reader has to
    // look at both values.
    publish_chain_tip(fetched);
    EXPECT_EQ(counters().tip_known.load(), 0u) << c.what;
    EXPECT_EQ(counters().tip_height.load(), uint64_t(tip)) << c.what;
  }
  // A lower tip later is known but does not lower the height.
  publish_chain_tip(tip - 10);
  EXPECT_EQ(counters().tip_known.load(), 1u);
  EXPECT_EQ(counters().tip_height.load(), uint64_t(tip));
}

// The tip header's time, by which a relay that counts its own time confirms its clock: the
// headers from the roster anchor to the anchor answer's tip, read page by page; a walk that does
// not start at the anchor, or a gateway without an anchor, gives none.
TEST(ChainTip, TheTipHeadersTimeIsWalkedFromTheRosterAnchor) {
  auto headers = messenger_registration::testing::make_chain(12, 500);
  // Header i gets the time 1800000000 + 60 * i. A header's time is part of its hash, so the links
  // between headers have to be rebuilt afterwards, and the anchor's hash below must be taken after
  // that.
  for (size_t i = 0; i < headers.size(); ++i) headers[i].time = uint32_t(1800000000 + 60 * i);
  messenger_registration::testing::relink(headers, 0);
  const auto chain = fixture::roster_chain(gwt::kV1);
  auto tip = gwt::anchor_answer(chain, 60);
  tip.anchor->height = 500;
  tip.anchor->block_hash =
      messenger_gateway_client::display_hex(messenger_registration::spv::block_identity(headers[0]));
  // Twelve headers starting at height 500 end at 511, so the tip is headers[11] and its time is
  // 1800000660.
  tip.tip_height = 511;
  chain_roster::ChainRosterConfig config;
  config.chain_id = "tavrin-testnet";
  config.genesis = fixture::test_genesis();
  {
    gwt::FakeGateway gateway;
    gateway.answer_json("/network/roster/anchor", gwt::to_json(tip));
    gwt::serve(gateway, gwt::header_pages(headers, 0, 511, 5));
    config.gateway_url = gateway.base();
    EXPECT_EQ(fetch_chain_tip_time(config), 1800000000 + 60 * 11);
  }
  // The height still says 500 but the hash is that of the header at 501, so the served headers do
  // not begin at the named anchor.
  auto elsewhere = tip;
  elsewhere.anchor->block_hash = messenger_gateway_client::display_hex(
      messenger_registration::spv::block_identity(headers[1]));
  auto without = tip;
  without.anchor.reset();
  for (const auto& answer : {elsewhere, without}) {
    gwt::FakeGateway gateway;
    gateway.answer_json("/network/roster/anchor", gwt::to_json(answer));
    gwt::serve(gateway, gwt::header_pages(headers, 0, 511, 5));
    config.gateway_url = gateway.base();
    EXPECT_EQ(fetch_chain_tip_time(config), std::nullopt);
  }
}

TEST(ChainTip, ThePollerPublishesAtOnceAndStopsWhenAsked) {
  gwt::FakeGateway gateway;
  const auto chain = fixture::roster_chain(gwt::kV1);
  auto answer = gwt::anchor_answer(chain, 60);
  answer.tip_height = 123456;
  gateway.answer_json("/network/roster/anchor", gwt::to_json(answer));
  chain_roster::ChainRosterConfig config;
  config.gateway_url = gateway.base();
  config.chain_id = "tavrin-testnet";
  // Cleared first, so that a 1 seen below comes from this poller and not from an earlier
  // publication.
  counters().tip_known.store(0);
  {
    auto poller = spawn_chain_tip_refresh(config, std::chrono::hours(1));
    // Waits at most 200 times 25 ms, about five seconds, and leaves as soon as a tip is known.
    // With an interval of an hour, only the poller's immediate first fetch can meet that limit.
    for (int i = 0; i < 200 && counters().tip_known.load() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }  // stopped and joined without waiting out the hour
  EXPECT_EQ(counters().tip_known.load(), 1u);
  // At least, not exactly: the height is not lowered, so a higher tip published earlier in the
  // same process would remain.
  EXPECT_GE(counters().tip_height.load(), 123456u);
}

}  // namespace
}  // namespace messenger_relay_server::membership
