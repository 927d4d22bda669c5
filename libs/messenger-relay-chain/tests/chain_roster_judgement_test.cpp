/*
 * Turns gateway roster answers into verdicts and checks the result, first on generated answers
 * judged in memory, then through whole fetches against a loopback gateway. Projection holds one
 * consistent chain together with the raw answer made from it; a case alters the raw answer, and
 * members() reads it back through JSON and verification before it is judged. The expected roster
 * comes from the untouched chain, so an altered answer cannot change what it is compared with. The
 * fetch tests also pin which routes are asked and in which order, since that order shows whether
 * the snapshot was needed at all. An outcome without a height means nothing could be judged, while
 * a refused roster keeps its height.
 */
#include "messenger_relay_server/chain_roster_judgement.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/encoding.h"
#include "messenger_gateway_client/gateway_client.h"
#include "messenger_gateway_client/testing/roster_answers.h"
#include "messenger_gateway_client/testing/roster_gateway.h"
#include "messenger_gateway_client/wire_hex.h"

namespace messenger_relay_server::chain_roster {
namespace {

namespace gw = messenger_gateway_client;
namespace gwt = messenger_gateway_client::testing;
namespace fixture = messenger_registration::testing;
namespace roster = messenger_registration::roster;
using membership::VerifiedRoster;
using Kind = ChainRosterError::Kind;

// A generated chain's snapshot answer that a case changes before it is read and rebuilt.
struct Projection {
  // Declared first because snapshot and registry are built from it in the constructor, and members
  // are initialised in declaration order.
  fixture::RosterChain chain;
  // The part that cases change. The chain and the registry stay as generated, so a change here
  // makes the answer disagree with them.
  gw::RawRosterSnapshot snapshot;
  gw::RosterRegistry registry;

  explicit Projection(const fixture::RosterChainShape& shape = gwt::kV1)
      : chain(fixture::roster_chain(shape)),
        snapshot(gwt::snapshot_answer(chain)),
        registry(gwt::registry_answer(chain)) {}

  // Goes through the wire form on each call, so a change made to the snapshot after construction
  // is seen. The changed answer must still parse and verify, since both steps sit in MUST; a case
  // that breaks the snapshot's own root has to rebuild it first.
  gw::VerifiedRosterMembers members() const {
    auto read = MUST(gw::RosterSnapshot::from_wire(base::as_bytes(gwt::to_json(snapshot))));
    return MUST(gw::roster_members_verified_from_parts(std::move(read), registry, chain.genesis,
                                                       fixture::test_networks()));
  }
  // Built from the chain rather than from the snapshot, so it stays the right expectation after a
  // case has altered the answer.
  VerifiedRoster roster() const {
    VerifiedRoster out;
    out.epoch = chain.attestation.roster_epoch;
    for (const auto& m : chain.members_v1) out.members.push_back(m.relay_id);
    return out;
  }
};

// For the kinds whose detail is given as plain text; not_active, not_final and no_boundary_route
// build theirs from a height, a count or a roster.
ChainRosterError error_of(Kind kind, std::string detail) { return {kind, std::move(detail)}; }

TEST(ChainRosterJudgement, AnchorWindowAndActivityTable) {
  const Projection plain;
  const VerifiedRoster members = plain.roster();
  const int64_t h = plain.chain.attestation.snapshot_height;  // 500
  // The height that is judged is the one after the snapshot. With h = 500 that is 501: a window up
  // to 501 still covers it, a window up to 500 has just ended. The two values are one apart, so
  // the table pins the last height of the window as included.
  const std::optional<int64_t> inside = h + 1, outside = h;
  const std::string root_hex = base::to_hex(plain.chain.attestation.root);
  struct Case {
    const char* what;
    // Runs on the raw answer before it is parsed.
    std::function<void(gw::RawRosterSnapshot&)> change;
    // No value means that no window was declared at all, which must behave like a window that has
    // passed.
    std::optional<int64_t> window;
    Judgement expected;
  };
  const Case cases[] = {
      {"a final anchor that matches", [](auto&) {}, std::nullopt, {members, Acceptance::Anchored}},
      {"the root in upper case",
       [](auto& s) {
         // The root is compared as bytes, not as text, so the letter case of the hex must not
         // matter.
         s.anchor->merkle_root_internal = gwt::upper_hex(s.anchor->merkle_root_internal);
       },
       std::nullopt,
       {members, Acceptance::Anchored}},
      {"inactive outside the window",
       [](auto& s) { s.active = false; },
       outside,
       {ChainRosterError::not_active(h + 1, "правило TRST не активно"), Acceptance::Other}},
      {"inactive with the gateway's reason",
       [](auto& s) {
         // The default text of the row above gives way to the reason the gateway sends.
         s.active = false;
         s.unverified_reason = "rule off";
       },
       std::nullopt,
       {ChainRosterError::not_active(h + 1, "rule off"), Acceptance::Other}},
      {"inactive inside the window is judged like active",
       [](auto& s) { s.active = false; },
       inside,
       {members, Acceptance::Anchored}},
      {"59 confirmations inside the window, root unchecked",
       [](auto& s) {
         // One short of the 60 that a final anchor needs. The wrong root set next is the proof
         // that a window admits the roster before the anchor's root is compared: the same root
         // under a final anchor is a mismatch two rows further down.
         s.anchor->confirmations = 59;
         s.anchor->merkle_root_internal = std::string(64, '0');
       },
       inside,
       {members, Acceptance::Window}},
      {"59 confirmations outside the window",
       [](auto& s) { s.anchor->confirmations = 59; },
       outside,
       {ChainRosterError::not_final(59), Acceptance::Other}},
      {"a final anchor is checked even inside the window",
       [](auto& s) { s.anchor->merkle_root_internal = std::string(64, '0'); },
       inside,
       {error_of(Kind::Mismatch,
                 "пересчитанный нами корень ростера не равен корню, который несёт якорь блока"),
        Acceptance::Other}},
      {"a root of 62 digits",
       [](auto& s) { s.anchor->merkle_root_internal.resize(62); },
       std::nullopt,
       {error_of(Kind::Mismatch, "merkle_root_internal якоря — не 32 байта hex"),
        Acceptance::Other}},
      {"an anchor counting another member",
       [](auto& s) { s.anchor->member_count += 1; },
       std::nullopt,
       {error_of(Kind::Mismatch, "member_count якоря не равен числу членов проекции"),
        Acceptance::Other}},
      {"an anchor of another epoch",
       [](auto& s) { s.anchor->roster_epoch += 1; },
       std::nullopt,
       {error_of(Kind::Mismatch, "roster_epoch якоря не равна эпохе проекции"), Acceptance::Other}},
      {"no anchor and no reason",
       [](auto& s) { s.anchor.reset(); },
       std::nullopt,
       {error_of(Kind::NoAnchor, "шлюз не назвал причину"), Acceptance::Other}},
      {"no anchor inside the window",
       [](auto& s) { s.anchor.reset(); },
       inside,
       {members, Acceptance::Window}},
  };
  for (const auto& c : cases) {
    // A new projection for each row, because the change is applied in place. Comparing with the
    // roster of another Projection works because the same shape generates the same chain.
    Projection p;
    c.change(p.snapshot);
    // Compares verdict and acceptance together, so a row fails when the right error comes with the
    // wrong acceptance.
    EXPECT_EQ(judge_roster(p.members(), c.window, h), c.expected) << c.what;
  }
  // The generated anchor carries the plain to_hex form of the root, so the upper case row differs
  // from it in letter case alone.
  EXPECT_EQ(root_hex, plain.snapshot.anchor->merkle_root_internal);
}

// At height 501 a window up to 1000 with a shallow anchor would normally admit the roster. The
// refusal shows that duplicates are looked for before the window gets its say.
TEST(ChainRosterJudgement, ARelayListedTwiceIsRefusedEvenInTheWindow) {
  Projection p;
  // The same member twice, with a root rebuilt over both copies so that the answer reads.
  p.snapshot.members.push_back(p.snapshot.members.front());
  // The copied entry still carries the index of the first member; it takes the index of its new
  // place, the last one.
  p.snapshot.members.back().index = int64_t(p.snapshot.members.size() - 1);
  p.snapshot.member_count += 1;
  // The leaves are computed from the chain's member type, so the duplicate is appended here as
  // well, at the same end as in the snapshot. Another order would give another root.
  auto members = p.chain.members_v1;
  members.push_back(members.front());
  const auto root = roster::trst_root(roster::roster_leaves(members, p.chain.genesis));
  p.snapshot.merkle_root_internal = base::to_hex(root);
  // The answer carries the root in two renderings, and both have to follow the rebuilt one.
  p.snapshot.node_merkle_root = gw::display_hex(root);
  // Ten confirmations keep the anchor short of final. Its own root and member_count still describe
  // the roster without the duplicate, and under a final anchor they would be a mismatch of their
  // own and hide the one tested here.
  p.snapshot.anchor->confirmations = 10;
  const auto judged = judge_roster(p.members(), 1000, 500);
  EXPECT_EQ(judged,
            (Judgement{error_of(Kind::Mismatch, "один relay_id зафиксирован в проекции дважды"),
                       Acceptance::Other}));
  // The text of a mismatch is a fixed lead followed by the detail.
  EXPECT_EQ(display(std::get<ChainRosterError>(judged.verdict)),
            "проекция не сходится: один relay_id зафиксирован в проекции дважды");
}

TEST(ChainRosterJudgement, OutcomesCarryTheHeightAndTheAnchor) {
  const Projection p;
  const auto root = p.chain.attestation.root;
  // A projection outcome reports the snapshot's own height, 500, although activity and window are
  // tested at 501.
  const auto projection = outcome_of_projection(p.members(), std::nullopt);
  EXPECT_EQ(projection, (ChainRosterOutcome{500, p.roster(), Acceptance::Anchored, root, 5}));

  // The boundary answer is judged at its boundary height.
  const auto boundary = MUST(gw::roster_boundary::RosterBoundaryAnswer::from_wire(
      base::as_bytes(gwt::to_json(gwt::boundary_answer(p.chain))), p.chain.genesis,
      fixture::test_networks()));
  // The same chain, asked through the boundary answer, reports 501 with the same roster, root and
  // epoch.
  EXPECT_EQ(outcome_of_boundary(boundary, std::nullopt),
            (ChainRosterOutcome{501, p.roster(), Acceptance::Anchored, root, 5}));
  // The window is tested at that height too: 501 lies outside a window ending there.
  Projection shallow;
  // Three confirmations: refused as not final without a window, admitted with one that reaches
  // 501.
  shallow.snapshot.anchor->confirmations = 3;
  auto inside = outcome_of_projection(shallow.members(), 501);
  EXPECT_EQ(inside.acceptance, Acceptance::Window);
  // The anchor's root is reported even when the window admitted the roster and nothing was
  // compared with it.
  EXPECT_EQ(inside.anchor_root, root);

  // Without the boundary route a roster proven against a final anchor is carried, not decided.
  const auto carried = outcome_without_boundary_route(p.members(), std::nullopt, "статус 405");
  // The verdict is an error, yet it holds the proven roster, so a caller can still get at the
  // members. Height, root and epoch stay as the projection gave them, and the acceptance drops
  // from Anchored to Other.
  EXPECT_EQ(carried,
            (ChainRosterOutcome{500, ChainRosterError::no_boundary_route("статус 405", p.roster()),
                                Acceptance::Other, root, 5}));
  EXPECT_EQ(display(*carried.error()),
            "шлюз не показывает ростер границы, а якорь уже финален: статус 405; обновите шлюз и "
            "его узел");
  // The anchor is final but names another root, so nothing was proven and the error carries no
  // roster.
  Projection wrong_root;
  wrong_root.snapshot.anchor->merkle_root_internal = std::string(64, '0');
  EXPECT_EQ(outcome_without_boundary_route(wrong_root.members(), std::nullopt, "x").verdict,
            Verdict(ChainRosterError::no_boundary_route("x", std::nullopt)));
  // The same result for an anchor that is not final and no window: the missing route replaces the
  // original refusal, again without a roster.
  EXPECT_EQ(outcome_without_boundary_route(shallow.members(), std::nullopt, "x").verdict,
            Verdict(ChainRosterError::no_boundary_route("x", std::nullopt)));
  // Window-admitted rosters and answers without an anchor stay as judged.
  EXPECT_EQ(outcome_without_boundary_route(shallow.members(), 501, "x"), inside);
  // With no anchor in the answer the verdict stays NoAnchor and is not turned into the missing
  // route.
  Projection bare;
  bare.snapshot.anchor.reset();
  const auto unanchored = outcome_without_boundary_route(bare.members(), std::nullopt, "x");
  EXPECT_EQ(unanchored.error()->kind, Kind::NoAnchor);
  EXPECT_EQ(unanchored.anchor_root, std::nullopt);
  // Zero is what the epoch holds when there is no anchor, so it means something only together with
  // a present anchor_root.
  EXPECT_EQ(unanchored.anchor_epoch, 0u);
}

// Whole strings are compared, so the height, the count and the required 60 are pinned along with
// the wording.
TEST(ChainRosterJudgement, ErrorTexts) {
  EXPECT_EQ(display(ChainRosterError::not_active(42, "d")),
            "проекция TRST не активна на высоте 42 (d) — финализированного ростера в цепи ещё нет");
  EXPECT_EQ(display(error_of(Kind::NoAnchor, "d")), "у проекции TRST нет якоря в цепи (d)");
  EXPECT_EQ(display(ChainRosterError::not_final(59)),
            "якорь ростера имеет 59 подтверждений при требуемых 60 — проекция не финализирована");
}

// The fetch against a real loopback gateway.
class ChainRosterFetch : public ::testing::Test {
 protected:
  // Bound to the genesis the generated chain uses and to the loopback address of the running
  // gateway. No pin is set, which the cleartext loopback address allows.
  ChainRosterConfig config() const {
    ChainRosterConfig c;
    c.gateway_url = gateway_.base();
    c.chain_id = "tavrin-testnet";
    c.genesis = fixture::test_genesis();
    return c;
  }
  std::vector<std::string> paths() const { return gateway_.paths(); }

  gwt::FakeGateway gateway_;
  const fixture::RosterChain chain_ = fixture::roster_chain(gwt::kV1);
  // Generated from the default shape, the same kV1 as chain_, so the two describe the same
  // members.
  const VerifiedRoster roster_ = Projection().roster();
};

TEST_F(ChainRosterFetch, TheBoundaryRosterDecidesWhenTheGatewayHasIt) {
  gwt::serve_boundary(gateway_, chain_);
  const auto outcome = fetch_chain_roster(config());
  EXPECT_EQ(outcome,
            (ChainRosterOutcome{501, roster_, Acceptance::Anchored, chain_.attestation.root, 5}));
  // The request list is compared whole: once the boundary has answered, neither the snapshot nor
  // the relay registry is asked for.
  EXPECT_EQ(paths(), (std::vector<std::string>{"/server/info", "/network/roster/boundary"}));
}

// The boundary is tried first and the snapshot after it, so the outcome carries 500 instead of
// 501.
TEST_F(ChainRosterFetch, TheSnapshotStandsInWhereTheBoundaryIsMissing) {
  gwt::serve_projection(gateway_, chain_);
  EXPECT_EQ(fetch_chain_roster(config()),
            (ChainRosterOutcome{500, roster_, Acceptance::Anchored, chain_.attestation.root, 5}));
  EXPECT_EQ(paths(), (std::vector<std::string>{"/server/info", "/network/roster/boundary",
                                               "/network/roster/snapshot", "/network/relays"}));

  // A gateway that does not serve the route: the proven members are carried, not decided.
  gateway_.answer("/network/roster/boundary", {.status = 405});
  // The snapshot is still read after the 405, since that is where the carried roster comes from.
  const auto unsupported = fetch_chain_roster(config());
  EXPECT_EQ(unsupported.verdict,
            Verdict(ChainRosterError::no_boundary_route("статус 405", roster_)));
  // Unlike a failed fetch, this refusal keeps the height of the snapshot it is about.
  EXPECT_EQ(unsupported.snapshot_height, 500);
}

// The rows start from a gateway and a configuration that would succeed, and spoil one thing.
TEST_F(ChainRosterFetch, FailuresAreUnavailableWithoutAHeight) {
  struct Case {
    const char* what;
    std::function<void(gwt::FakeGateway&, ChainRosterConfig&)> change;
    // Looked for anywhere in the displayed error, so a row can give just the part that tells its
    // cause.
    std::string text;
  };
  // The same shape over another genesis. config() keeps its own genesis, so this roster has to
  // fail against the configured chain even though it is consistent in itself.
  const fixture::RosterChain other_chain = [] {
    auto shape = gwt::kV1;
    shape.genesis = roster::Hash32{};
    return fixture::roster_chain(shape);
  }();
  // The first row is the counterpart of the 405 above: a 500 on the boundary ends the fetch,
  // although a good snapshot is being served.
  const Case cases[] = {
      {"a boundary answered 500",
       [](auto& g, auto&) { g.answer("/network/roster/boundary", {.status = 500}); },
       "шлюз недоступен: /network/roster/boundary: статус 500"},
      {"a gateway of another network",
       [](auto& g, auto&) { g.answer_json("/server/info", gwt::server_info_body("mainnet")); },
       "(ChainMismatch)"},
      {"a snapshot that is not there",
       [](auto& g, auto&) { g.answer("/network/roster/snapshot", {.status = 503}); },
       "шлюз недоступен: "},
      {"a roster of another chain", [&](auto& g, auto&) { gwt::serve_projection(g, other_chain); },
       "шлюз недоступен: "},
      {"a public gateway without a pin",
       [](auto&, auto& c) { c.gateway_url = "https://gateway.example"; },
       "шлюз недоступен: TAVRIN_RELAY_GATEWAY_URL=\"https://gateway.example\" — шлюз вне петли и "
       "вне .onion, а TAVRIN_RELAY_GATEWAY_SPKI не задан (SpkiPinMissing)"},
  };
  for (const auto& c : cases) {
    gwt::FakeGateway gateway;
    gwt::serve_projection(gateway, chain_);
    ChainRosterConfig cfg = config();
    // Set before the change runs, so that the last row can replace the address with a public one.
    cfg.gateway_url = gateway.base();
    c.change(gateway, cfg);
    const auto outcome = fetch_chain_roster(cfg);
    // Asserted, because the lines below dereference the error.
    ASSERT_TRUE(outcome.error()) << c.what;
    EXPECT_EQ(outcome.error()->kind, Kind::Unavailable) << c.what;
    EXPECT_NE(display(*outcome.error()).find(c.text), std::string::npos)
        << c.what << ": " << display(*outcome.error());
    EXPECT_EQ(outcome.snapshot_height, std::nullopt) << c.what;
    EXPECT_EQ(outcome.acceptance, Acceptance::Other) << c.what;
  }
  // Nothing listens at all.
  ChainRosterConfig gone = config();
  gone.gateway_url = "http://127.0.0.1:1";
  EXPECT_EQ(fetch_chain_roster(gone).error()->kind, Kind::Unavailable);
}

}  // namespace
}  // namespace messenger_relay_server::chain_roster
