/*
 * Generated roster chains are turned into the two gateway answers, a snapshot and a registry,
 * written as JSON, read back and verified against the chain they came from. The first tests feed
 * JSON text straight to the two readers. The later ones go through Answers, whose verify() reads
 * both texts and hands them to roster_members_verified_from_parts, and then question the verified
 * result about its root, placements and attestation. Refusals are compared by exact error, so the
 * tests also fix the order in which some checks run.
 */
#include "messenger_gateway_client/verified_roster.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "base/encoding.h"
#include "json/codec.h"
#include "messenger_gateway_client/testing/roster_answers.h"
#include "messenger_gateway_client/wire_hex.h"

namespace {

namespace gw = messenger_gateway_client;
namespace testing_gw = messenger_gateway_client::testing;
namespace fixture = messenger_registration::testing;
namespace roster = messenger_registration::roster;
using gw::GatewayError;
using testing_gw::kMalformed;
using testing_gw::kV1;
using testing_gw::kV2;
using testing_gw::mismatch;

base::Result<gw::RosterSnapshot, GatewayError> read_snapshot(const std::string& body) {
  return gw::RosterSnapshot::from_wire(base::as_bytes(body));
}

// A generated chain's snapshot and registry as the gateway would serve them; a case changes
// either before they are written out and read back, as the client would read them.
struct Answers {
  // The chain must stay declared before the two answers: members are initialised in declaration
  // order, and both answers are built from it. Edits to the answers leave it unchanged, so tests
  // can take expected members, root and attestation from it.
  fixture::RosterChain chain;
  gw::RawRosterSnapshot snapshot;
  gw::RosterRegistry registry;

  explicit Answers(const fixture::RosterChainShape& shape = {})
      : chain(fixture::roster_chain(shape)),
        snapshot(testing_gw::snapshot_answer(chain)),
        registry(testing_gw::registry_answer(chain)) {}

  // Both answers make a full trip through JSON, the snapshot first, and TRY returns the first
  // error. A kMalformed can therefore come from either reader or from the verification behind
  // them. The answers are not modified, so one object can be verified repeatedly, also under
  // different genesis hashes.
  base::Result<gw::VerifiedRosterMembers, GatewayError> verify(
      const roster::Hash32& genesis = fixture::test_genesis()) const {
    auto read = TRY(read_snapshot(testing_gw::to_json(snapshot)));
    auto rows = TRY(gw::RosterRegistry::from_wire(base::as_bytes(testing_gw::to_json(registry))));
    return gw::roster_members_verified_from_parts(std::move(read), rows, genesis,
                                                  fixture::test_networks());
  }
};

// Relay ids with letters in their hex.
const fixture::RosterChainShape kAnchored{.members = 5, .anchored = true};

TEST(RosterSnapshotAnswer, ShapeChecks) {
  const auto good = testing_gw::to_json(testing_gw::snapshot_answer(fixture::roster_chain({})));
  // Edits the JSON text because a body with a key given twice cannot be expressed by changing the
  // snapshot struct. Only the first occurrence is replaced, so an edit to relay_id or
  // leaf_internal touches a single member. If the pattern is missing, the expectation reports it,
  // and replace() at npos then throws std::out_of_range.
  const auto replaced = [&](std::string_view from, std::string_view to) {
    std::string body = good;
    const auto at = body.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return body.replace(at, from.size(), to);
  };
  // The case with count -1 expects this mismatch and not kMalformed, so a negative count has to
  // get past the number parsing and fail against the members served.
  const auto count = mismatch("member_count disagrees with the number of members served");
  // A case without an error must be read successfully. The numeric cases sit just outside the
  // range: 4294967296 is 2^32, one more than an unsigned 32-bit index or epoch can hold, and -1 is
  // one below its smallest value.
  const struct {
    std::string_view name;
    std::string body;
    std::optional<GatewayError> error;
  } cases[] = {
      {"as generated", good, std::nullopt},
      {"count -1, before any member is looked at",
       replaced(R"("member_count":3)", R"("member_count":-1)"), count},
      {"one more than served", replaced(R"("member_count":3)", R"("member_count":4)"), count},
      {"index above 32 bits", replaced(R"({"index":0)", R"({"index":4294967296)"), kMalformed},
      {"index -1", replaced(R"({"index":0)", R"({"index":-1)"), kMalformed},
      {"relay id of 63 digits", replaced(R"("relay_id":"1)", R"("relay_id":")"), kMalformed},
      {"leaf not hex", replaced(R"("leaf_internal":")", R"("leaf_internal":"x)"), kMalformed},
      {"anchor with a short coinbase txid",
       replaced(R"("coinbase_txid":")", R"("coinbase_txid":"0)"), kMalformed},
      {"no members field", replaced(R"("members":)", R"("other":)"), kMalformed},
      {"height twice", replaced(R"("height":)", R"("height":1,"height":)"), kMalformed},
      {"epoch above 32 bits", replaced(R"("roster_epoch":5)", R"("roster_epoch":4294967296)"),
       kMalformed},
      {"not JSON", "[", kMalformed},
  };
  for (const auto& c : cases) {
    const auto got = read_snapshot(c.body);
    if (!c.error) {
      EXPECT_TRUE(got.has_value()) << c.name << ": " << gw::debug(got.error());
    } else {
      // ASSERT leaves the test function at once, so error() is not asked of a result that holds a
      // value. The cases after the failing one are then not run.
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error(), *c.error) << c.name;
    }
  }
  const auto snapshot = MUST(read_snapshot(good));
  EXPECT_EQ(snapshot.member_count, 3u);
  EXPECT_EQ(snapshot.members[2].index, 2u);
  EXPECT_EQ(snapshot.members[1].payout_address, "tav1payout1");
  ASSERT_TRUE(snapshot.anchor.has_value());
  // Compared with a filled optional, so an absent flag fails here just as false would.
  EXPECT_EQ(snapshot.root_matches_anchor, std::optional<bool>(true));
  EXPECT_EQ(snapshot.unverified_reason, "");

  // Optional members absent or null.
  auto bare = testing_gw::snapshot_answer(fixture::roster_chain({}));
  bare.anchor.reset();
  bare.root_matches_anchor.reset();
  const auto read = MUST(read_snapshot(testing_gw::to_json(bare)));
  EXPECT_EQ(read.anchor, std::nullopt);
  EXPECT_EQ(read.root_matches_anchor, std::nullopt);
}

TEST(RosterRegistryAnswer, ReadsTheExtendedRows) {
  const auto read = [](std::string_view body) {
    return gw::RosterRegistry::from_wire(base::as_bytes(body));
  };
  // A missing relays list reads as an empty registry, whereas a snapshot without members is
  // refused.
  EXPECT_TRUE(MUST(read(R"({"height":7})")).relays.empty());
  // Fields such as extra and spki_next do not stop the read, and the two-digit relay_id shows that
  // id length is not checked at this stage. A null stake and a missing service_key_hash both end
  // up as nullopt.
  const auto rows =
      MUST(read(R"({"relays":[{"relay_id":"ab","status":"ACTIVE","stake":null,"extra":[1],)"
                R"("last_heartbeat_height":9,"trep":{"seq":1,"addr_type":"ipv4","addr":"10.0.0.1",)"
                R"("port":443,"anchor_hash":"00","valid_until_height":5,"spki_next":"x"}}]})"));
  ASSERT_EQ(rows.relays.size(), 1u);
  EXPECT_EQ(rows.relays[0].entry.stake, std::nullopt);
  EXPECT_EQ(rows.relays[0].last_heartbeat_height, 9u);
  EXPECT_EQ(rows.relays[0].trep->port, 443);
  EXPECT_EQ(rows.relays[0].service_key_hash, std::nullopt);
  // In order: a row without relay_id, a trep holding nothing but seq, a relay_id given twice in
  // one row, and an object where the list belongs. A trep may be left out entirely, but one that
  // is present has to be complete.
  for (const auto* bad : {R"({"relays":[{"status":"ACTIVE"}]})",
                          R"({"relays":[{"relay_id":"ab","status":"ACTIVE","trep":{"seq":1}}]})",
                          R"({"relays":[{"relay_id":"ab","status":"ACTIVE","relay_id":"cd"}]})",
                          R"({"relays":{}})"}) {
    EXPECT_EQ(read(bad).error(), kMalformed) << bad;
  }
}

TEST(VerifiedRosterMembers, GeneratedAnswersRebuildTheCommittedRoster) {
  for (const auto& shape : {kV1, kV2, fixture::RosterChainShape{.members = 7, .anchored = true}}) {
    const Answers answers(shape);
    const auto verified = answers.verify();
    ASSERT_TRUE(verified.has_value()) << int(shape.version) << ": " << gw::debug(verified.error());
    // Both member lists are compared for every shape, so the list of the version not in use must
    // agree with the chain too.
    EXPECT_EQ(verified->members_v1(), answers.chain.members_v1);
    EXPECT_EQ(verified->members_v2(), answers.chain.members_v2);
    EXPECT_EQ(verified->rebuilt_root(), answers.chain.attestation.root);
    EXPECT_EQ(verified->genesis(), fixture::test_genesis());
    EXPECT_EQ(verified->snapshot().members.size(), shape.members);
    EXPECT_TRUE(verified->verify_attestation(answers.chain.attestation).has_value());
  }
}

TEST(VerifiedRosterMembers, AnEmptyRosterHasTheZeroRoot) {
  Answers answers(kV2);
  answers.snapshot.members.clear();
  // The count has to follow the cleared list, or reading the snapshot would already fail on
  // member_count. The registry keeps its rows, which no member names any more.
  answers.snapshot.member_count = 0;
  // The two roots are otherwise written in opposite byte orders, but 64 zeros read the same both
  // ways, so one text serves for both.
  answers.snapshot.merkle_root_internal = answers.snapshot.node_merkle_root = std::string(64, '0');
  const auto verified = MUST(answers.verify());
  EXPECT_TRUE(verified.members_v1().empty());
  EXPECT_TRUE(verified.members_v2().empty());
  EXPECT_EQ(verified.rebuilt_root(), roster::Hash32{});
}

// Each case breaks one thing of the generated answers; the first check that fails names it.
struct Break {
  std::string_view name;
  fixture::RosterChainShape shape;
  // Runs on freshly generated answers before they are written to JSON, so the edited values pass
  // through the readers as well.
  std::function<void(gw::RawRosterSnapshot&, gw::RosterRegistry&)> change;
  // Without a value, the changed answers must still verify.
  std::optional<GatewayError> error;
};

TEST(VerifiedRosterMembers, RefusesWhatDoesNotRecompute) {
  using S = gw::RawRosterSnapshot;
  using R = gw::RosterRegistry;
  const auto twice = mismatch("the relay registry lists one relay_id twice");
  const auto absent = mismatch("a roster member is absent from the relay registry");
  const auto leaf = mismatch("a rebuilt roster leaf is not the leaf the gateway published");
  const auto published = mismatch("the rebuilt roster root is not the root the gateway published");
  const auto committed = mismatch("the rebuilt roster root is not the root the node committed");
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF, and plain char may be signed.
  const auto upper = [](std::string& text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  };
  // Returns a reference so that edits reach the registry; the index is not checked. Under kV2, row
  // 1 has no trep, as one case below asserts, which is why the trep edits use rows 0 and 2:
  // writing through an empty optional would be undefined.
  const auto row = [](R& r, size_t i) -> gw::RosterRegistryRow& { return r.relays[i]; };
  // The lambdas hold references to upper and row, which live as long as this table. Where a case
  // expects the leaf error, its edit must keep the text well formed: flipping the low bit of the
  // character '0' gives '1', still a hex digit, so the leaf differs and the field is not
  // malformed. The numeric limits are again one too far: 2^63 exceeds a signed 64-bit amount, and
  // 2^32 a 32-bit height.
  const Break cases[] = {
      {"a relay listed twice in other letter case, named by no member", kV2,
       [&](S&, R& r) {
         auto extra = row(r, 0);
         // Neither added row names a member, yet the pair is refused: the search for duplicates
         // covers the whole registry and ignores letter case.
         extra.entry.relay_id = std::string(64, 'f');
         r.relays.push_back(extra);
         extra.entry.relay_id = std::string(64, 'F');
         r.relays.push_back(extra);
       },
       twice},
      {"twice comes before a negative height", kV2,
       [&](S& s, R& r) {
         // With both faults present the duplicate is reported. Hence a height of -1 passes the
         // snapshot reader, which runs first, and is refused only later, after the duplicate
         // check.
         s.height = -1;
         r.relays.push_back(row(r, 1));
       },
       twice},
      {"negative snapshot height", kV2, [](S& s, R&) { s.height = -1; }, kMalformed},
      {"member relay id in capitals finds its row", kAnchored,
       [&](S& s, R&) { upper(s.members[0].relay_id); }, std::nullopt},
      {"row relay id in capitals is found", kAnchored,
       [&](S&, R& r) { upper(row(r, 2).entry.relay_id); }, std::nullopt},
      {"rows in another order, an unnamed row more", kV2,
       [&](S&, R& r) {
         // Rows are matched to members by relay id, not by position. The added row has no stake
         // and does no harm, because a stake is demanded of members only.
         std::swap(r.relays[0], r.relays[2]);
         auto extra = row(r, 0);
         extra.entry.relay_id = std::string(64, 'e');
         extra.entry.stake.reset();
         r.relays.push_back(extra);
       },
       std::nullopt},
      {"member without row", kV2, [&](S&, R& r) { r.relays.erase(r.relays.begin() + 1); }, absent},
      {"stake null", kV2, [&](S&, R& r) { row(r, 1).entry.stake.reset(); },
       mismatch("a roster member has no stake")},
      {"stake of 2^63 atoms", kV2,
       [&](S&, R& r) { row(r, 0).entry.stake->amount_sat = uint64_t{1} << 63; }, kMalformed},
      {"stake txid of 63 digits", kV2, [&](S&, R& r) { row(r, 0).entry.stake->txid.pop_back(); },
       kMalformed},
      {"owner key hash of 41 digits", kV2, [&](S&, R& r) { row(r, 0).entry.owner_key_hash += "0"; },
       kMalformed},
      {"payout key hash empty", kV2, [&](S&, R& r) { row(r, 0).entry.payout_key_hash.clear(); },
       kMalformed},
      {"register height above 32 bits", kV2,
       [&](S&, R& r) { row(r, 0).entry.register_height = uint64_t{1} << 32; }, kMalformed},
      {"heartbeat height above 32 bits", kV2,
       [&](S&, R& r) { row(r, 0).last_heartbeat_height = uint64_t{1} << 32; }, kMalformed},
      {"status in lower case makes the member inactive, so its leaf differs", kV1,
       [&](S&, R& r) { row(r, 0).entry.status = "active"; }, leaf},
      {"the same under version 2", kV2, [&](S&, R& r) { row(r, 2).entry.status = "active"; }, leaf},
      {"version 1 needs no v2 fields", kV1,
       [&](S&, R& r) {
         // All rows lose the four fields and the roster still verifies, since a version 1 leaf
         // does not depend on them. The cases that follow remove three of them one at a time under
         // version 2 and are refused.
         for (auto& x : r.relays) {
           x.registration_txid.reset();
           x.registration_block_hash.reset();
           x.service_key_hash.reset();
           x.trep.reset();
         }
       },
       std::nullopt},
      {"version 2 needs registration_txid", kV2,
       [&](S&, R& r) { row(r, 0).registration_txid.reset(); }, kMalformed},
      {"version 2 needs registration_block_hash", kV2,
       [&](S&, R& r) { row(r, 0).registration_block_hash.reset(); }, kMalformed},
      {"version 2 needs service_key_hash", kV2,
       [&](S&, R& r) { row(r, 1).service_key_hash.reset(); }, kMalformed},
      {"service key hash of 39 digits", kV2,
       [&](S&, R& r) { row(r, 0).service_key_hash->pop_back(); }, kMalformed},
      {"service key hash of 41 digits", kV2, [&](S&, R& r) { *row(r, 0).service_key_hash += "0"; },
       kMalformed},
      {"a member without record may keep no trep", kV2,
       [&](S&, R& r) { EXPECT_FALSE(row(r, 1).trep.has_value()); }, std::nullopt},
      {"addr_type in capitals", kV2, [&](S&, R& r) { row(r, 0).trep->addr_type = "IPV4"; },
       kMalformed},
      {"addr_type tor", kV2, [&](S&, R& r) { row(r, 2).trep->addr_type = "tor"; }, kMalformed},
      {"ipv4 address that does not parse", kV2,
       [&](S&, R& r) { row(r, 0).trep->addr = "127.0.0.256"; }, kMalformed},
      {"ipv4 address with a blank", kV2, [&](S&, R& r) { row(r, 0).trep->addr = " 127.0.0.1"; },
       kMalformed},
      {"onion key of 63 digits", kV2, [&](S&, R& r) { row(r, 2).trep->addr.pop_back(); },
       kMalformed},
      {"anchor hash of 63 digits", kV2, [&](S&, R& r) { row(r, 2).trep->anchor_hash.pop_back(); },
       kMalformed},
      {"a trep field changed", kV2, [&](S&, R& r) { ++row(r, 0).trep->port; }, leaf},
      {"registration txid changed", kV2,
       [&](S&, R& r) { row(r, 1).registration_txid->front() ^= 1; }, leaf},
      {"leaf published in capitals", kV2, [&](S& s, R&) { upper(s.members[1].leaf_internal); },
       std::nullopt},
      {"leaf published in display order", kV2,
       [&](S& s, R&) {
         auto& text = s.members[1].leaf_internal;
         // fixed_hex keeps the written byte order and display_hex writes the bytes reversed, so
         // the result is the same leaf backwards. It is still 64 hex digits, which makes the
         // comparison fail and not the parsing.
         text = gw::display_hex(*gw::fixed_hex<32>(text));
       },
       leaf},
      {"roots published in capitals", kV2,
       [&](S& s, R&) {
         upper(s.merkle_root_internal);
         upper(s.node_merkle_root);
       },
       std::nullopt},
      {"internal root shifted by one digit", kV2,
       [&](S& s, R&) {
         auto& text = s.merkle_root_internal;
         // Moves the first digit to the end, so "12…ef" becomes "2…ef1". Length and alphabet stay
         // valid, and the refusal has to come from comparing the roots.
         text = text.substr(1) + text.front();
       },
       published},
      {"node root given in internal order", kV2,
       [&](S& s, R&) { s.node_merkle_root = s.merkle_root_internal; }, committed},
      {"merkle_root itself is not compared", kV2, [&](S& s, R&) { s.merkle_root = "x"; },
       std::nullopt},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so no change carries over into the next.
    Answers answers(c.shape);
    c.change(answers.snapshot, answers.registry);
    const auto got = answers.verify();
    if (!c.error) {
      EXPECT_TRUE(got.has_value()) << c.name << ": " << gw::debug(got.error());
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error(), *c.error) << c.name;
    }
  }
}

TEST(VerifiedRosterMembers, BoundToOneGenesis) {
  roster::Hash32 other = fixture::test_genesis();
  // One flipped bit is enough to make a different genesis; the answers themselves stay as
  // generated.
  other[0] ^= 1;
  // Under another genesis the test chain is no longer the closed test network, so its leaves
  // are read as version 1, and no leaf recomputes.
  EXPECT_EQ(Answers(kV2).verify(other).error(),
            mismatch("a rebuilt roster leaf is not the leaf the gateway published"));
  // This chain is at leaf version 1 under its own genesis too, so the refusal here does not stem
  // from a change of version: the genesis itself bears on the leaf.
  EXPECT_EQ(Answers(kV1).verify(other).error(),
            mismatch("a rebuilt roster leaf is not the leaf the gateway published"));
}

TEST(VerifiedRosterMembers, ChecksPlacementsOnlyWhereTheLeafCommitsThem) {
  const Answers v2(kV2);
  const auto verified = MUST(v2.verify());
  const auto answer = MUST(gw::roster_v2::RosterV2::from_wire(
      base::as_bytes(testing_gw::to_json(testing_gw::roster_v2_answer(v2.chain)))));
  EXPECT_TRUE(verified.check_placements(answer).has_value());

  auto shifted = answer;
  // The relay id is untouched, so its committed preimage is found and the changed placement_id is
  // what disagrees.
  shifted.members[1].placement.placement_id[0] ^= 1;
  EXPECT_EQ(verified.check_placements(shifted).error(),
            mismatch("placement_id differs from committed v2 preimage"));
  auto stranger = answer;
  // With one bit of the relay id changed there is no preimage to compare with, which gives a
  // different error from a wrong placement_id.
  stranger.members[2].placement.relay_id[5] ^= 1;
  EXPECT_EQ(verified.check_placements(stranger).error(),
            mismatch("placement has no committed v2 preimage"));

  // A chain still at leaf version 1 commits no placement: any answer passes, even one that
  // names relays the roster does not have at placements it never held.
  const auto v1 = MUST(Answers(kV1).verify());
  for (const auto& any : {answer, shifted, stranger}) {
    EXPECT_TRUE(v1.check_placements(any).has_value());
  }
}

TEST(VerifiedRosterMembers, VerifiesTheAttestationAtItsHeight) {
  const Answers v2(kV2);
  const auto verified = MUST(v2.verify());
  // The copies below each change a single field of this valid attestation, so that each refusal
  // can be traced to that field.
  auto attestation = v2.chain.attestation;
  EXPECT_TRUE(verified.verify_attestation(attestation).has_value());

  auto lower = attestation;
  // The leaf version is chosen for the height after the snapshot, 500 + 1 = 501, where it is 1,
  // while the attestation still says 2.
  lower.snapshot_height = 500;  // version 1 at 501
  EXPECT_EQ(verified.verify_attestation(lower).error(),
            "attestation version disagrees with chain height");
  // The height after the snapshot is taken in 64 bits: at 2^32 - 1 it does not wrap to 0,
  // where the version would be 1.
  auto top = attestation;
  top.snapshot_height = std::numeric_limits<uint32_t>::max();
  EXPECT_TRUE(verified.verify_attestation(top).has_value());
  auto count = attestation;
  ++count.member_count;
  EXPECT_EQ(verified.verify_attestation(count).error(),
            "member count does not match the committed count");
  auto root = attestation;
  root.root[0] ^= 1;
  EXPECT_EQ(verified.verify_attestation(root).error(),
            "recomputed roster root does not match the committed root");

  const Answers v1(kV1);
  const auto verified_v1 = MUST(v1.verify());
  EXPECT_TRUE(verified_v1.verify_attestation(v1.chain.attestation).has_value());
  auto claims_v2 = v1.chain.attestation;
  // The reverse of the lowered height above: the height still calls for version 1, and now the
  // claimed version is the one that is wrong.
  claims_v2.version = 2;
  EXPECT_EQ(verified_v1.verify_attestation(claims_v2).error(),
            "attestation version disagrees with chain height");
}

}  // namespace
