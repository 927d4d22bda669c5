/*
 * Checks how the gateway's answer for an epoch-boundary roster is parsed, cross-checked and
 * rebuilt, and how a failing status becomes a typed refusal. A case starts from a generated chain
 * whose answer is consistent, changes the answer structure or its JSON text, and hands the bytes
 * to from_wire with the genesis and networks the caller expects. Either the whole answer is an
 * error, or it reads and its members are split into accepted ones and ones set aside with a
 * reason. Many reasons and display texts are compared literally, so rewording one in the client
 * means changing it here too.
 */
#include "messenger_gateway_client/roster_boundary.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/encoding.h"
#include "messenger_gateway_client/testing/roster_answers.h"
#include "messenger_gateway_client/wire_hex.h"

namespace {

namespace gw = messenger_gateway_client;
namespace rb = messenger_gateway_client::roster_boundary;
namespace rv2 = messenger_gateway_client::roster_v2;
namespace testing_gw = messenger_gateway_client::testing;
namespace fixture = messenger_registration::testing;
namespace roster = messenger_registration::roster;
namespace relays = messenger_registration::relays;
using gw::GatewayError;

using testing_gw::kMalformed;
using testing_gw::kV1;
using testing_gw::kV2;
using testing_gw::mismatch;

// The genesis is a parameter so that a case can keep the body fixed and vary only what the client
// expects, as the end of RefusesInOrder does.
base::Result<rb::RosterBoundaryAnswer, GatewayError> read_boundary(
    const std::string& body, const roster::Hash32& genesis = fixture::test_genesis()) {
  return rb::RosterBoundaryAnswer::from_wire(base::as_bytes(body), genesis,
                                             fixture::test_networks());
}

// A generated chain's boundary answer that a case changes before it is written out.
struct Boundary {
  // Declared before the answer because members are initialised in declaration order and the answer
  // is built from the chain.
  fixture::RosterChain chain;
  testing_gw::BoundaryAnswer answer;

  explicit Boundary(const fixture::RosterChainShape& shape = kV2)
      : chain(fixture::roster_chain(shape)), answer(testing_gw::boundary_answer(chain)) {}

  std::string json() const { return testing_gw::to_json(answer); }
  base::Result<rb::RosterBoundaryAnswer, GatewayError> read() const {
    return read_boundary(json());
  }
};

TEST(RosterBoundaryAnswer, AGeneratedBoundaryIsTheCommittedRoster) {
  for (const auto& shape : {kV2, fixture::RosterChainShape{.members = 7, .anchored = true}}) {
    const Boundary boundary(shape);
    const auto got = boundary.read();
    ASSERT_TRUE(got.has_value()) << gw::debug(got.error());
    const auto& chain = boundary.chain;
    EXPECT_EQ(got->verified.members_v1(), chain.members_v1);
    EXPECT_EQ(got->verified.members_v2(), chain.members_v2);
    EXPECT_TRUE(got->verified.verify_attestation(chain.attestation).has_value());
    EXPECT_EQ(got->boundary_hash, boundary.answer.boundary_hash);
    EXPECT_EQ(got->selected_by, "latest");
    EXPECT_EQ(got->anchor.height, chain.height);
    EXPECT_EQ(got->boundary_height, chain.height);
    // The boundary block counts as its own first confirmation: a tip 59 blocks above it gives 59 +
    // 1 = 60.
    EXPECT_EQ(got->tip_height, chain.height + 59);
    EXPECT_EQ(got->confirmations, 60);

    const auto& r = got->roster;
    EXPECT_EQ(r.leaf_schema, "v2");
    EXPECT_EQ(r.leaf_schema_source, "gettrstroster.leaf_version");
    EXPECT_EQ(r.trep_source, "gettrstroster.trep at the boundary");
    // This field is in display order, the reverse of the byte order in which the attestation holds
    // the root.
    EXPECT_EQ(r.node_merkle_root, gw::display_hex(chain.attestation.root));
    EXPECT_EQ(r.member_count, shape.members);
    EXPECT_TRUE(r.active && r.root_matches_node && r.trep_available);
    EXPECT_EQ(r.trep_unavailable_reason, "");
    EXPECT_TRUE(r.refused.empty());
    EXPECT_EQ(r.unit.network, "testnet-0.3.0-closed");
    ASSERT_EQ(r.members.size(), shape.members);
    // The placements are the committed ones.
    EXPECT_TRUE(got->verified.check_placements(r).has_value());
    uint32_t records = 0;
    for (size_t i = 0; i < r.members.size(); ++i) {
      const auto& m = r.members[i];
      EXPECT_EQ(m.placement.relay_id, chain.members_v2[i].relay_id);
      EXPECT_EQ(m.placement.placement_id, roster::trst_placement_v2(chain.members_v2[i]));
      EXPECT_EQ(m.placement.index, i);
      EXPECT_EQ(m.stake_sat, chain.members_v1[i].stake_sat);
      EXPECT_EQ(m.payout_address, "tav1payout" + std::to_string(i));
      EXPECT_EQ(m.leaf_internal, boundary.answer.leaves_internal[i]);
      // A descriptor hash exists exactly when a TREP record does; either one without the other
      // fails.
      EXPECT_EQ(m.trep_anchor.has_value(), m.descriptor_hash.has_value());
      if (m.trep_anchor) {
        ++records;
        EXPECT_FALSE(m.trep_anchor->expired);
        EXPECT_EQ(m.trep_anchor->tip_height, chain.height + 59);
        EXPECT_EQ(m.trep_anchor->source, "gettrstroster.trep at the boundary");
        EXPECT_EQ(m.descriptor_hash, m.trep_anchor->anchor_hash);
        EXPECT_EQ(m.spki_next, m.trep_anchor->spki_next);
        EXPECT_EQ(m.trep_unavailable_reason, "");
      } else {
        // Having no record at the boundary is a normal state: the member stays accepted and
        // carries this reason.
        EXPECT_EQ(m.trep_unavailable_reason, "на границе у реле не было записи TREP");
      }
    }
    EXPECT_EQ(r.trep_record_count, records);
    EXPECT_EQ(r.trep_expired_count, 0u);
  }
}

// One change to a fresh answer and the error it must give; an empty error means the changed answer
// must still be accepted.
struct Case {
  std::string_view name;
  fixture::RosterChainShape shape;
  std::function<void(testing_gw::BoundaryAnswer&)> change;
  std::optional<GatewayError> error;
};

// Pins which check speaks first as well as what it says, so reordering the checks in the reader
// can fail a case here though each check still works.
TEST(RosterBoundaryAnswer, RefusesInOrder) {
  using A = testing_gw::BoundaryAnswer;
  const auto not_active = mismatch("the boundary answer says the rule is not active");
  const auto lengths = mismatch("member_count, members and leaves disagree in length");
  const auto genesis = mismatch("the boundary leaves are bound to another genesis");
  const auto anchor =
      mismatch("the anchor of the boundary answer names another block or another attestation");
  const auto attestation =
      mismatch("the boundary answer disagrees with the attestation it carries");
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  const auto upper = [](std::string& text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  };
  // Some values appear both in the answer and in its anchor. Changing one copy tests their
  // comparison; changing both together lets that comparison pass so that a later check is reached.
  // The epoch case, for example, increments both copies, and it is the attestation that then
  // disagrees.
  const Case cases[] = {
      {"as generated", kV2, [](A&) {}, std::nullopt},
      {"not active, before anything else", kV2,
       [](A& a) {
         // Three faults at once: an inactive rule, a wrong trep_as_of and no leaves. Only the
         // first may be reported.
         a.active = false;
         a.trep_as_of = "x";
         a.leaves_internal.clear();
       },
       not_active},
      {"trep_as_of in another case", kV2, [](A& a) { a.trep_as_of = "Boundary"; },
       mismatch("trep_as_of is not the boundary")},
      {"boundary 0, snapshot -1", kV2,
       [](A& a) {
         // Here -1 does equal 0 - 1, yet the answer is refused with the same text, so the
         // arithmetic alone is not enough.
         a.boundary_height = 0;
         a.snapshot_height = -1;
       },
       mismatch("snapshot_height is not boundary_height - 1")},
      {"snapshot two below", kV2, [](A& a) { --a.snapshot_height; },
       mismatch("snapshot_height is not boundary_height - 1")},
      {"three members, two leaves", kV2, [](A& a) { a.leaves_internal.pop_back(); }, lengths},
      {"count -1", kV2, [](A& a) { a.member_count = -1; }, lengths},
      {"count 2 of three", kV2, [](A& a) { a.member_count = 2; }, lengths},
      {"a leaf of 63 digits", kV2, [](A& a) { a.leaves_internal[1].pop_back(); }, kMalformed},
      {"genesis in capitals", kV2, [&](A& a) { upper(a.genesis_hash); }, std::nullopt},
      {"genesis in internal order", kV2,
       [](A& a) { a.genesis_hash = base::to_hex(fixture::test_genesis()); }, genesis},
      {"leaf version 1 at a version 2 height", kV2, [](A& a) { a.leaf_version = 1; },
       mismatch("leaf_version disagrees with the chain's version at this height")},
      {"anchor refused by its shape checks", kV2, [](A& a) { a.anchor.coinbase_txid = "00"; },
       kMalformed},
      {"anchor at another height", kV2, [](A& a) { ++a.anchor.height; }, anchor},
      {"anchor of another block", kV2, [](A& a) { a.anchor.block_hash[0] = 'c'; }, anchor},
      {"anchor block hash in capitals", kV2, [&](A& a) { upper(a.anchor.block_hash); },
       std::nullopt},
      {"anchor with another payload", kV2, [](A& a) { a.anchor.payload_hex += "00"; }, anchor},
      {"anchor payload in capitals", kV2, [&](A& a) { upper(a.anchor.payload_hex); }, std::nullopt},
      {"anchor snapshot height", kV2, [](A& a) { --a.anchor.snapshot_height; }, anchor},
      {"anchor epoch", kV2, [](A& a) { ++a.anchor.roster_epoch; }, anchor},
      {"anchor count", kV2, [](A& a) { ++a.anchor.member_count; }, anchor},
      {"anchor one confirmation more", kV2, [](A& a) { ++a.anchor.confirmations; }, anchor},
      {"payload of odd length", kV2,
       [](A& a) { a.payload_hex = a.anchor.payload_hex = a.payload_hex + "0"; }, kMalformed},
      {"payload without the TRST magic", kV2,
       [](A& a) { a.payload_hex[0] = a.anchor.payload_hex[0] = '0'; },
       mismatch("payload_hex is not an TRST attestation")},
      {"epoch other than attested", kV2, [](A& a) { a.roster_epoch = ++a.anchor.roster_epoch; },
       attestation},
      {"internal root other than attested", kV2,
       [](A& a) { a.merkle_root_internal = std::string(64, '0'); }, attestation},
      {"display root that is not the attested root reversed", kV2,
       [](A& a) { a.merkle_root = a.merkle_root_internal; },
       mismatch("the rebuilt roster root is not the root the node committed")},
      {"a leaf that does not recompute", kV2,
       [](A& a) { std::swap(a.leaves_internal[0], a.leaves_internal[1]); },
       mismatch("a rebuilt roster leaf is not the leaf the gateway published")},
      {"a registry row of the wrong form", kV2,
       [](A& a) { a.members[0].row.entry.owner_key_hash = "00"; }, kMalformed},
  };
  for (const auto& c : cases) {
    Boundary boundary(c.shape);
    c.change(boundary.answer);
    const auto got = boundary.read();
    if (!c.error) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a successful result.
      EXPECT_TRUE(got.has_value()) << c.name << ": " << gw::debug(got.error());
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error(), *c.error) << c.name;
    }
  }
  EXPECT_EQ(read_boundary("{").error(), kMalformed);
  roster::Hash32 other = fixture::test_genesis();
  // Flips one bit in the last byte of the expected genesis while the body stays as generated, so
  // the comparison has to reach that byte.
  other[31] ^= 1;
  EXPECT_EQ(read_boundary(Boundary().json(), other).error(), genesis);
}

// The member objects are read twice: as registry rows, whose trep is the leaf's strict
// preimage, and as boundary rows, whose trep has defaults and wider numbers.
TEST(RosterBoundaryAnswer, TrepReadTwice) {
  const auto json = Boundary().json();
  // Replaces the first occurrence only. When the text is absent the expectation names it, and
  // replace then throws out_of_range for npos, so a changed JSON spelling cannot pass unnoticed.
  const auto replaced = [&](std::string_view from, std::string_view to) {
    std::string body = json;
    const auto at = body.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return body.replace(at, from.size(), to);
  };
  EXPECT_EQ(read_boundary(replaced(R"("port":443,)", "")).error(), kMalformed);
  // 4294967296 is 2^32, one more than an unsigned 32-bit seq can hold.
  EXPECT_EQ(read_boundary(replaced(R"({"seq":7,)", R"({"seq":4294967296,)")).error(), kMalformed);
  // The added object holds just an id and a status, making four members against a count and leaves
  // of three. The length check must answer, not a complaint about the object's missing fields.
  EXPECT_EQ(
      read_boundary(replaced(R"("members":[)", R"("members":[{"relay_id":"x","status":"ACTIVE"},)"))
          .error(),
      mismatch("member_count, members and leaves disagree in length"));
  // Turns the placement into the number 7 and moves the old text under the key x, which keeps the
  // JSON well formed. The wrong type refuses the whole answer, whereas an absent or non-hex string
  // sets one member aside.
  EXPECT_EQ(read_boundary(replaced(R"("placement_id":")", R"("placement_id":7,"x":")")).error(),
            kMalformed);
}

// Separates faults that set a member aside from faults that refuse the answer. A member without a
// usable registration or placement moves to refused with its reason while the read succeeds; a
// badly formed service key fails the read.
TEST(RosterBoundaryAnswer, MembersSetAsideOrAccepted) {
  using relays::RosterMemberError;
  // An old record: its placement is unavailable whatever the boundary row holds.
  {
    Boundary boundary(kV1);
    auto& member = boundary.answer.members[1];
    EXPECT_FALSE(member.row.registration_block_hash.has_value());
    // Well-formed and nonzero, so the refusal checked below cannot be blamed on the placement
    // text.
    member.placement_id = std::string(64, '1');
    const auto got = MUST(boundary.read());
    ASSERT_EQ(got.roster.refused.size(), 3u);
    const auto& refused = got.roster.refused[1];
    EXPECT_EQ(refused.index, 1u);
    EXPECT_EQ(refused.relay_id, boundary.answer.members[1].row.entry.relay_id);
    EXPECT_EQ(refused.error,
              (RosterMemberError{RosterMemberError::PlacementUnavailable{
                  refused.relay_id, "запись реле старше листа v2: нулевой прообраз блока"}}));
  }
  for (const std::string& zeros :
       {std::string(64, '0'), " " + std::string(64, '0') + " ", std::string("  ")}) {
    // Zeros, zeros padded with blanks and blanks alone must be taken the same way: as no
    // registration, which sets the three members aside.
    Boundary boundary(kV1);
    for (auto& m : boundary.answer.members) {
      m.row.registration_block_hash = zeros;
      m.placement_id = std::string(64, '1');
    }
    EXPECT_EQ(MUST(boundary.read()).roster.refused.size(), 3u) << zeros;
  }

  // Version 1 leaves commit no registration: the rows may name one, and the placements stand.
  const auto v1_placed = [](std::function<void(testing_gw::BoundaryMemberOnWire&)> change) {
    // Gives the three rows a nonzero registration hash, a 64-digit placement and a 40-digit key,
    // enough for acceptance. The change then touches member 0 alone, so a different outcome comes
    // from that change.
    Boundary boundary(kV1);
    for (auto& m : boundary.answer.members) {
      m.row.registration_block_hash = std::string(64, 'e');
      m.placement_id = std::string(64, '1');
      m.row.service_key_hash = std::string(40, '5');
    }
    change(boundary.answer.members[0]);
    return boundary.read();
  };
  const auto first_key = [&](std::function<void(testing_gw::BoundaryMemberOnWire&)> change) {
    const auto got = v1_placed(std::move(change));
    // ASSERT macros need a function returning void, so this lambda records the failure and returns
    // a default status. The check also keeps members[0] from being read on a failed or short
    // result.
    if (!got || got->roster.members.size() != 3) {
      ADD_FAILURE() << "the three members are not accepted";
      return rv2::ServiceKeyStatus{};
    }
    return got->roster.members[0].service_key_hash;
  };
  // The three states of the key: 40 digits are known, an empty string gives none, and an absent
  // field is unavailable.
  EXPECT_EQ(first_key([](auto&) {}),
            rv2::ServiceKeyStatus(rv2::ServiceKeyKnown{*rv2::parse_hash160(std::string(40, '5'))}));
  EXPECT_EQ(first_key([](auto& m) { m.row.service_key_hash = ""; }),
            rv2::ServiceKeyStatus(rv2::ServiceKeyNone{"реле зарегистрировано TREL v1"}));
  EXPECT_EQ(first_key([](auto& m) { m.row.service_key_hash.reset(); }),
            rv2::ServiceKeyStatus(
                rv2::ServiceKeyUnavailable{"узел не назвал service_key_hash в ростере границы"}));
  // 39 digits, or a single blank where only the empty string means no key, fail the whole read and
  // not just member 0.
  for (const std::string& bad : {std::string(39, '5'), std::string(" ")}) {
    EXPECT_EQ(v1_placed([&](auto& m) { m.row.service_key_hash = bad; }).error(),
              mismatch("service_key_hash is neither the empty string nor 40 hex"));
  }
  // A boundary row without placement: the placement check's own reason.
  const auto unplaced = MUST(v1_placed([](auto& m) { m.placement_id.reset(); }));
  ASSERT_EQ(unplaced.roster.refused.size(), 1u);
  EXPECT_EQ(unplaced.roster.refused[0].error,
            (RosterMemberError{RosterMemberError::PlacementUnavailable{
                unplaced.roster.refused[0].relay_id, "причина шлюзом не названа"}}));
}

TEST(RosterBoundaryAnswer, TrepExpiryAndAvailability) {
  // Member 0 of the pattern is valid through 20,000, member 2 through 30,000.
  const auto roster_at = [](int64_t tip) {
    Boundary boundary;
    boundary.answer.tip_height = tip;
    return MUST(boundary.read()).roster;
  };
  // The limit is inclusive: at a tip of 20000 the record valid through 20000 still holds, and at
  // 20001 it has expired.
  auto at = roster_at(20000);
  EXPECT_FALSE(at.members[0].trep_anchor->expired);
  EXPECT_EQ(at.trep_expired_count, 0u);
  at = roster_at(20001);
  EXPECT_TRUE(at.members[0].trep_anchor->expired);
  EXPECT_FALSE(at.members[2].trep_anchor->expired);
  // An expired record still counts as a record: two in total, one of them expired.
  EXPECT_EQ(at.trep_record_count, 2u);
  EXPECT_EQ(at.trep_expired_count, 1u);

  // The members with records set aside: none accepted carries one.
  Boundary boundary;
  // Members 0 and 2 hold the two records. One loses its placement and the other gets 64 characters
  // ending in a non-hex x, which leaves member 1, without a record, as the only one accepted.
  boundary.answer.members[0].placement_id.reset();
  boundary.answer.members[2].placement_id = std::string(63, '1') + "x";
  const auto got = MUST(boundary.read());
  EXPECT_EQ(got.roster.members.size(), 1u);
  EXPECT_EQ(got.roster.refused.size(), 2u);
  // Availability and the count cover accepted members only; the records of the two set aside do
  // not appear in them.
  EXPECT_FALSE(got.roster.trep_available);
  EXPECT_EQ(got.roster.trep_record_count, 0u);
  EXPECT_EQ(got.roster.trep_unavailable_reason, "на границе ни у одного члена не было записи TREP");
}

// The error name is what remains once one leading "GatewayUnavailable: " is dropped, the text is
// cut at the next colon and blanks are trimmed. "GatewayUnavailable: RosterBoundaryNotYet: wait 30
// blocks" gives RosterBoundaryNotYet, while a doubled prefix gives GatewayUnavailable.
TEST(BoundaryRefusal, FromStatusAndItsTexts) {
  using Kind = rb::BoundaryRefusal::Kind;
  // Status and name decide together. NotYet needs a 404 and a name in its exact case; the same
  // name under 405 means an unsupported route. RosterNodeUnsupported under 502 means that too,
  // though the other 502 answers are plain failures. A lone colon or a body without a message
  // leaves only the status as the reason.
  const struct {
    uint16_t status;
    std::string body;
    rb::BoundaryRefusal refusal;
    // Empty when the case does not check the display text.
    std::string text;
  } cases[] = {
      {404,
       R"({"message":"GatewayUnavailable: RosterBoundaryNotYet: wait 30 blocks"})",
       {Kind::NotYet, "RosterBoundaryNotYet"},
       "границы эпохи на этой цепи ещё нет (RosterBoundaryNotYet)"},
      {404, R"({"message":" RosterInactive "})", {Kind::NotYet, "RosterInactive"}, ""},
      {404, R"({"message":"rosterinactive"})", {Kind::RouteUnsupported, "статус 404"}, ""},
      {404,
       "not found",
       {Kind::RouteUnsupported, "статус 404"},
       "шлюз не отдаёт ростер границы (статус 404): шлюз или его узел старше маршрута "
       "/network/roster/boundary"},
      {405, R"({"message":"RosterBoundaryNotYet"})", {Kind::RouteUnsupported, "статус 405"}, ""},
      {502, "<html>", {Kind::Failed, "статус 502"}, "/network/roster/boundary: статус 502"},
      {502,
       R"({"message":"RosterNodeUnsupported: getrstroster"})",
       {Kind::RouteUnsupported, "502 RosterNodeUnsupported"},
       "шлюз не отдаёт ростер границы (502 RosterNodeUnsupported): шлюз или его узел старше "
       "маршрута /network/roster/boundary"},
      {502, R"({"message":"node timeout"})", {Kind::Failed, "статус 502, node timeout"}, ""},
      {500,
       R"({"message":"node down"})",
       {Kind::Failed, "статус 500, node down"},
       "/network/roster/boundary: статус 500, node down"},
      {500,
       R"({"message":"GatewayUnavailable: GatewayUnavailable: x"})",
       {Kind::Failed, "статус 500, GatewayUnavailable"},
       ""},
      {503, R"({"other":"x"})", {Kind::Failed, "статус 503"}, ""},
      {429, R"({"message":":"})", {Kind::Failed, "статус 429"}, ""},
  };
  for (const auto& c : cases) {
    const auto got = rb::refusal_from_status(c.status, base::as_bytes(c.body));
    EXPECT_EQ(got, c.refusal) << c.status << " " << c.body;
    if (!c.text.empty()) {
      EXPECT_EQ(rb::display(got), c.text) << c.status << " " << c.body;
    }
  }
}

}  // namespace
