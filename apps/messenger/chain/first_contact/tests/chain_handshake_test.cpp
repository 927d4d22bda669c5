// The chain-first handshake against loopback gateways serving a generated chain: two honest
// gateways accepted beside a failing one, each kind of lying or failing gateway refused with
// its text in the order the sources were asked, the unanchored window judged at a tip verified
// only when needed, the transient disagreements retried and the others not, the single re-ask
// of missing descriptors, and a stop ending the handshake.
#include "messenger_app/first_contact/chain_handshake.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/encoding.h"
#include "messenger_app/first_contact/testing/chain_gateways.h"
#include "messenger_gateway_client/wire_hex.h"
#include "messenger_registration/bootstrap.h"

namespace messenger_app::first_contact {
namespace {

using namespace testing;
using messenger_gateway_client::testing::FakeGateway;
using messenger_registration::bootstrap::AgreementError;
using Error = RosterHandshakeError;

constexpr std::string_view kChain = "tavrin-test";
constexpr std::string_view kMailbox = "a-fresh-profile's-mailbox";
// Stands for a source refused before the handshake began. Every run passes it in, so it comes
// first in each expected list of refusals.
const SourceRefusal kDropped{"https://dropped.example", "spki_sha256 не 64 hex: \"abc\""};

// One handshake over gateways the case builds.
struct Handshake {
  // Held by pointer so that the references add() returns stay valid when the vector grows.
  std::vector<std::unique_ptr<FakeGateway>> gateways;
  // Kept apart from the gateways so that a case can put in targets with no gateway behind them.
  // The order here is the order in which sources are asked and reported.
  std::vector<GatewayTarget> targets;
  DescriptorHarvest harvest = full_harvest();
  // Two retries after the first pass make at most three passes. The zero pause keeps retried cases
  // fast; the stop test sets a long one.
  HandshakeRetry retry{
      .pause = std::chrono::milliseconds(0), .snapshot_height_tolerance = 16, .retries = 2};
  // One memory of proven headers for each handshake, kept here so that a test can read afterwards
  // how far it was verified.
  std::shared_ptr<ProvenHeaders> headers = test_chain().fresh_headers();
  TransportConfig transport;

  // Starts the gateway and appends its address as the next target. The returned reference lets a
  // case change single answers or count requests.
  FakeGateway& add(const GatewayPlan& plan) {
    gateways.push_back(chain_gateway(plan));
    targets.push_back(GatewayTarget::unpinned(gateways.back()->base()));
    return *gateways.back();
  }
  // Can be called with no arguments when a case has no missing descriptors and no stop. A failed
  // handshake comes back as an error value, so the tests check has_value() before reading the
  // contact.
  base::Result<ChainFirstContact, RosterHandshakeError> run(DescriptorReask reask = {},
                                                            std::stop_token stop = {}) const {
    const std::vector<SourceRefusal> initial = {kDropped};
    const ChainHandshakeInputs inputs{.chain = {.transport = transport,
                                                .chain_id = kChain,
                                                .genesis = test_chain().genesis,
                                                .headers = *headers,
                                                .networks = test_chain().networks},
                                      .targets = targets,
                                      .initial_refusals = initial,
                                      .mailbox = kMailbox,
                                      .harvest = harvest,
                                      .retry = retry};
    return chain_handshake_via(inputs, std::move(reask), stop);
  }
};

// Any other kind of error gives an empty list, so a comparison with expected refusals fails and
// shows the difference.
std::vector<SourceRefusal> refusals_of(const RosterHandshakeError& error) {
  const auto* few = std::get_if<Error::TooFewClaims>(&error.value);
  return few ? few->refusals : std::vector<SourceRefusal>{};
}

// The common start of the text for an anchor one confirmation short, 59 of 60. What follows
// depends on the window: closed at a verified tip, or impossible to judge without one.
const std::string kShallow =
    "у ростера нет годного якоря (якорь на высоте 10080 имеет 59 подтверждений при нужных 60), а ";

// Two good claims are enough for a contact even though the other two targets fail. One gateway
// serves the boundary roster and the other, which has none yet, is read through the snapshot
// routes; both must lead to the same root.
TEST(ChainHandshakeVia, TwoHonestGatewaysBesideAFailingOne) {
  Handshake h;
  h.targets.push_back(GatewayTarget::unpinned("http://127.0.0.1:1"));
  FakeGateway& boundary = h.add({});
  h.targets.push_back(GatewayTarget::unpinned(""));
  FakeGateway& snapshot = h.add({.route = RosterRoute::BoundaryNotYet});
  const auto contact = h.run();
  ASSERT_TRUE(contact.has_value()) << display(contact.error());

  const auto& roster = test_chain().roster(kRoster);
  // The sources are listed in target order, without the failed targets.
  EXPECT_EQ(contact->accepted.agreed.sources,
            (std::vector<std::string>{boundary.base(), snapshot.base()}));
  EXPECT_EQ(contact->accepted.agreed.roster_root, roster.attestation.root);
  EXPECT_EQ(contact->accepted.agreed.roster_epoch, 5u);
  EXPECT_EQ(contact->swarm.size(), 5u);
  EXPECT_TRUE(contact->anchors_final);
  // Every anchor final: no tip asked for; the boundary gateway never asked the other routes.
  for (const auto* g : {&boundary, &snapshot}) EXPECT_EQ(asked(*g, "/block/"), 0u);
  EXPECT_EQ(asked(boundary, "/network/roster/anchor"), 0u);
  EXPECT_EQ(asked(snapshot, "/network/roster/v2"), 1u);
  // The anchors' blocks are in the shared memory now, for the caller to save.
  EXPECT_EQ(h.headers->highest_verified_height(), roster.height);
}

// One honest gateway stands beside one bad one in each case, so there is a single claim where two
// are needed. The error must then name the bad gateway with its exact reason.
TEST(ChainHandshakeVia, LyingAndFailingGatewaysAreRefusedWithTheirTexts) {
  const struct {
    const char* name;
    GatewayPlan plan;
    // Replaces one answer after the plan has been set up. Cases whose plan alone makes the gateway
    // bad leave it empty.
    std::function<void(FakeGateway&)> change;
    std::string reason;
  } cases[] = {
      {"a boundary roster of another chain",
       {.roster = kForeignGenesis},
       {},
       "the gateway's roster did not survive recomputation: the boundary leaves are bound to "
       "another genesis (RosterMismatch(\"the boundary leaves are bound to another genesis\"))"},
      {"no boundary route beside a final anchor",
       {.route = RosterRoute::NoBoundaryRoute},
       {},
       "шлюз не отдаёт ростер границы (статус 404): шлюз или его узел старше маршрута "
       "/network/roster/boundary"},
      {"a failing boundary route",
       {},
       [](FakeGateway& g) { g.answer("/network/roster/boundary", {.status = 500, .body = "{}"}); },
       "/network/roster/boundary: статус 500"},
      {"an anchor whose coinbase bytes are withheld",
       {},
       [](FakeGateway& g) {
         // The answer keeps the right txid, height and proof and changes only the transaction
         // bytes, so the refusal can come from nothing else.
         const auto& r = test_chain().roster(kRoster);
         g.answer_json("/tx/inclusion/" + messenger_gateway_client::display_hex(r.txid),
                       inclusion_answer(r.height, ""));
       },
       "шлюз не отдал байты coinbase граничного блока"},
      {"an anchor route that does not read",
       {.route = RosterRoute::BoundaryNotYet},
       [](FakeGateway& g) { g.answer_json("/network/roster/anchor", R"({"active":true})"); },
       "Malformed"},
      {"a registry that does not read",
       {.route = RosterRoute::BoundaryNotYet},
       [](FakeGateway& g) { g.answer_json("/network/relays", "{"); },
       "Malformed"},
      {"a registry without the roster's members",
       {.route = RosterRoute::BoundaryNotYet},
       [](FakeGateway& g) { g.answer_json("/network/relays", R"({"relays":[]})"); },
       "RosterMismatch(\"a roster member is absent from the relay registry\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Handshake h;
    h.add({});
    FakeGateway& liar = h.add(c.plan);
    // An empty std::function throws when called, so cases without a change are skipped.
    if (c.change) c.change(liar);
    const auto result = h.run();
    ASSERT_FALSE(result.has_value());
    // Compares the displayed texts, so the wording shown to a user is checked too. The numbers are
    // the claims obtained, 1, and the claims needed, 2.
    EXPECT_EQ(display(result.error()),
              display(Error{Error::TooFewClaims{{kDropped, {liar.base(), c.reason}}, 1, 2}}));
  }
}

// Refusals are not merged by source: the closed port and the shallow gateway each appear twice,
// once for each step that failed on them. The list follows the order of the steps, and within a
// step the order of the targets.
TEST(ChainHandshakeVia, RefusalsKeepTheOrderTheSourcesWereAsked) {
  Handshake h;
  h.targets.push_back(GatewayTarget::unpinned("http://127.0.0.1:1"));
  // Its roster is accepted, yet it still appears among the refusals, because its tip is asked for
  // when the shallow anchor has to be judged and that request fails.
  FakeGateway& honest = h.add({.best_height = kTipPastWindow});
  FakeGateway& shallow = h.add(
      {.route = RosterRoute::BoundaryNotYet, .confirmations = 59, .best_height = kTipInWindow});
  // Neither tip can be proven: the window is judged without one.
  honest.answer("/block/" + std::to_string(kTipPastWindow), {.status = 503, .body = ""});
  // The answer is readable but names no usable coinbase. The refusal quotes the value without the
  // spaces around it.
  shallow.answer_json("/block/" + std::to_string(kTipInWindow), R"({"coinbase_txid":" 12 "})");
  const auto result = h.run();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(refusals_of(result.error()),
            (std::vector<SourceRefusal>{
                kDropped,
                {"http://127.0.0.1:1", "gateway unavailable (Unavailable)"},
                {"http://127.0.0.1:1", "Unavailable"},
                {honest.base(), "/block отвечает 503 — имени coinbase вершины нет"},
                {shallow.base(),
                 "/block не назвал coinbase вершины (coinbase_txid=\"12\") — обходить не к чему"},
                {shallow.base(), kShallow + "проверенной по заголовкам вершины нет — окно без "
                                            "якоря D-374 (до 10140) судить нечем"},
            }));
}

// Both gateways serve an anchor with 59 confirmations, so everything depends on the tip. The
// window closes at 10140: a verified tip below that lets the roster through, while 10150 refuses
// both gateways.
TEST(ChainHandshakeVia, AShallowAnchorNeedsTheWindowOpenAtAVerifiedTip) {
  for (const uint64_t tip : {kTipInWindow, kTipPastWindow}) {
    SCOPED_TRACE(tip);
    Handshake h;
    FakeGateway& first =
        h.add({.route = RosterRoute::BoundaryNotYet, .confirmations = 59, .best_height = tip});
    FakeGateway& second =
        h.add({.route = RosterRoute::BoundaryNotYet, .confirmations = 59, .best_height = tip});
    const auto result = h.run();
    // Equal claims: the first gateway's tip is proven, the second is not asked.
    EXPECT_EQ(asked(first, "/block/"), 1u);
    EXPECT_EQ(asked(second, "/block/"), 0u);
    // The height comes from proven headers and not from the gateway's word, so the whole chain up
    // to the tip has been verified by now.
    EXPECT_EQ(h.headers->highest_verified_height(), tip);
    if (tip == kTipInWindow) {
      ASSERT_TRUE(result.has_value()) << display(result.error());
      // Accepted through the window and not through confirmations, so the contact must not be
      // reported as final.
      EXPECT_FALSE(result->anchors_final);
      continue;
    }
    const std::string closed =
        kShallow + "окно без якоря D-374 закрыто: проверенная по заголовкам вершина 10150 >= 10140";
    ASSERT_FALSE(result.has_value());
    // Both claims are refused for the same reason, which leaves 0 of the 2 needed.
    EXPECT_EQ(result.error(),
              (Error{Error::TooFewClaims{
                  {kDropped, {first.base(), closed}, {second.base(), closed}}, 0, 2}}));
  }
}

// Without a named anchor there is no transaction to look up, so no inclusion proof is requested
// and the window decides. The contact is accepted but not final, although the other gateway's
// anchor is: one claim without a final anchor is enough to clear the flag.
TEST(ChainHandshakeVia, AGatewayNamingNoAnchorIsJudgedByTheWindow) {
  Handshake h;
  h.add({});
  FakeGateway& unnamed = h.add({.route = RosterRoute::BoundaryNotYet, .name_anchor = false});
  const auto result = h.run();
  ASSERT_TRUE(result.has_value()) << display(result.error());
  EXPECT_FALSE(result->anchors_final);
  EXPECT_EQ(asked(unnamed, "/tx/inclusion/"), 0u);
}

// Gateways that are merely a little behind one another may agree on a later pass, so those
// differences are worth a retry. The limits are inclusive: epochs 5 and 6 or snapshots 16 blocks
// apart are retried, epochs 5 and 7 or snapshots 17 apart end the handshake at once. A different
// root is not retried at all.
TEST(ChainHandshakeVia, OnlyTransientDisagreementsAreRetried) {
  const struct {
    const char* name;
    GatewayPlan second;
    AgreementError::Kind kind;
    // Passes expected in total: 3 is the first one and the two retries, 1 means no retry.
    size_t passes;
  } cases[] = {
      {"epochs 1 apart", {.roster = kNextEpoch}, AgreementError::Kind::EpochDiffers, 3},
      {"epochs 2 apart", {.roster = kEpochAfterNext}, AgreementError::Kind::EpochDiffers, 1},
      {"snapshots 16 apart",
       {.roster = kSnapshot16Later},
       AgreementError::Kind::SnapshotHeightDiffers,
       3},
      {"snapshots 17 apart",
       {.roster = kSnapshot17Later},
       AgreementError::Kind::SnapshotHeightDiffers,
       1},
      {"another root",
       {.route = RosterRoute::BoundaryNotYet, .roster = kOtherMembers, .confirmations = 59},
       AgreementError::Kind::RootDiffers,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Handshake h;
    FakeGateway& first = h.add({});
    h.add(c.second);
    const auto result = h.run();
    ASSERT_FALSE(result.has_value());
    // The kind of disagreement lies two variants deep, so each level is checked before it is read;
    // a wrong outcome then prints its text and does not dereference null.
    const auto* refused = std::get_if<Error::Refused>(&result.error().value);
    ASSERT_NE(refused, nullptr) << display(result.error());
    const auto* roster = std::get_if<Error::Refused::RosterNotAccepted>(&refused->value);
    ASSERT_NE(roster, nullptr) << display(result.error());
    EXPECT_EQ(roster->error.kind, c.kind);
    // The first gateway is asked for its boundary roster once in each pass, so this count gives
    // the number of passes.
    EXPECT_EQ(asked(first, "/network/roster/boundary"), c.passes);
  }
}

// The harvest starts with four of the roster's five descriptors, so the handshake has to go back
// for the fifth. If the second ask brings it, the contact is complete; if not, the error reports
// both asks.
TEST(ChainHandshakeVia, MissingDescriptorsAreAskedAgainOnce) {
  const auto& descriptors = test_chain().roster(kRoster).descriptors;
  const DescriptorMiss miss{"https://anchor.example", "ответил 503", 1};
  for (const bool found_later : {true, false}) {
    SCOPED_TRACE(found_later);
    Handshake h;
    h.add({});
    h.add({});
    // Two anchors were asked and one of them missed, so the re-ask must name only that one.
    h.harvest = {
        .found = {descriptors_body(std::span(descriptors).first(4))}, .misses = {miss}, .asked = 2};
    std::vector<std::vector<std::string>> reasked;
    const auto result = h.run([&](std::vector<std::string> anchors, std::stop_token) {
      reasked.push_back(anchors);
      if (found_later) {
        // Exactly the part that first(4) left out, so the two bodies together cover all five
        // members.
        return DescriptorHarvest{.found = {descriptors_body(std::span(descriptors).subspan(4))},
                                 .misses = {},
                                 .asked = 1};
      }
      return DescriptorHarvest{
          .found = {}, .misses = {{miss.anchor, "ответил 500", 1}}, .asked = 1};
    });
    // One inner list means one re-ask, and its single entry is the anchor that missed.
    EXPECT_EQ(reasked, (std::vector<std::vector<std::string>>{{miss.anchor}}));
    if (found_later) {
      ASSERT_TRUE(result.has_value()) << display(result.error());
      EXPECT_EQ(result->swarm.size(), 5u);
      continue;
    }
    ASSERT_FALSE(result.has_value());
    const auto* missing = std::get_if<Error::NoDescriptor>(&result.error().value);
    ASSERT_NE(missing, nullptr) << display(result.error());
    // The later reason replaces the earlier one while the attempts add up: 1 + 1 = 2.
    EXPECT_EQ(missing->misses, (std::vector<DescriptorMiss>{{miss.anchor, "ответил 500", 2}}));
    // Still the two anchors of the first harvest, since asking one of them again adds no new
    // anchor.
    EXPECT_EQ(missing->asked, 2u);
  }
}

// Pass 1 misses a descriptor, re-asks and then meets a transient disagreement; pass 2 misses
// one again (the first gateway now serves a roster with a sixth relay) and is not re-asked.
TEST(ChainHandshakeVia, NoReaskInALaterPass) {
  const auto& descriptors = test_chain().roster(kRoster).descriptors;
  Handshake h;
  FakeGateway& first = h.add({});
  // One epoch ahead of the first gateway, which is the disagreement that brings on the second
  // pass.
  h.add({.roster = kNextEpoch});
  h.harvest = {
      .found = {descriptors_body(std::span(descriptors).first(4))},
      .misses = {{"https://a.example", "ответил 503", 1}, {"https://b.example", "ответил 503", 1}},
      .asked = 2};
  size_t reasks = 0;
  const auto result = h.run([&](std::vector<std::string>, std::stop_token) {
    ++reasks;
    // Runs inside the first pass, after the first gateway's roster has been read, so the new
    // answers take effect only in the second pass.
    serve(first,
          {.route = RosterRoute::BoundaryNotYet, .roster = kOtherMembers, .confirmations = 59});
    return DescriptorHarvest{.found = {descriptors_body(std::span(descriptors).subspan(4))},
                             .misses = {{"https://b.example", "ответил 500", 1}},
                             .asked = 2};
  });
  // The second pass lacks a descriptor as well, but the one re-ask is already spent.
  EXPECT_EQ(reasks, 1u);
  // One request in each of the two passes. In the second the gateway has no boundary roster to
  // give and is read through the other routes.
  EXPECT_EQ(asked(first, "/network/roster/boundary"), 2u);
  ASSERT_FALSE(result.has_value());
  const auto* missing = std::get_if<Error::NoDescriptor>(&result.error().value);
  ASSERT_NE(missing, nullptr) << display(result.error());
  const auto& five = test_chain().roster(kRoster).members_v2;
  // Looks for the member of the larger roster that is not among the first five, as that is the
  // relay whose descriptor nobody supplied.
  for (const auto& member : test_chain().roster(kOtherMembers).members_v2) {
    if (std::ranges::none_of(five, [&](const auto& m) { return m.relay_id == member.relay_id; })) {
      EXPECT_EQ(missing->relay, base::to_hex(member.relay_id));
    }
  }
  // The anchor at a.example answered the re-ask and is no longer listed. The one at b.example
  // missed twice, so it carries the newer reason and 1 + 1 = 2 attempts.
  EXPECT_EQ(missing->misses,
            (std::vector<DescriptorMiss>{{"https://b.example", "ответил 500", 2}}));
}

TEST(ChainHandshakeVia, AStopEndsTheHandshake) {
  {
    Handshake h;
    FakeGateway& first = h.add({});
    h.add({});
    std::stop_source stop;
    // The second request falls in the middle of reading this gateway, so the stop has to cut short
    // work in progress.
    first.stop_at_request(2, [&] { stop.request_stop(); });
    const auto result = h.run({}, stop.get_token());
    EXPECT_EQ(result.error(), Error{Error::Cancelled{}});
  }
  {
    Handshake h;
    h.add({});
    // An epoch difference of one is retried, which leads the handshake into the long pause set
    // below.
    h.add({.roster = kNextEpoch});
    h.retry.pause = std::chrono::seconds(30);
    std::stop_source stop;
    // Declared after the stop source, so the thread is joined before the source it refers to is
    // destroyed.
    std::jthread raiser([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    const auto result = h.run({}, stop.get_token());
    EXPECT_EQ(result.error(), Error{Error::Cancelled{}});
    // Well under the 30 second pause, so this holds only if the stop interrupts the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  }
}

}  // namespace
}  // namespace messenger_app::first_contact
