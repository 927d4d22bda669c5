/*
 * Follows a member roster from raw coinbase bytes to an accepted member list: the transaction is
 * parsed, its txid compared with the proven one, the attestation read from an output script, and
 * the members hashed to a root that must equal the attested one. Frozen hashes and transaction
 * bytes pin the encodings, while a fixture builds chains with at most one chosen defect. Refusal
 * texts are compared whole, so rewording one, or reordering checks where an input breaks several
 * rules, can fail a test. The last tests cover which heights may pass without a deep anchor.
 */
#include "messenger_registration/roster.h"

#include <gtest/gtest.h>

#include <string>

#include "base/encoding.h"
#include "messenger_registration/testing/roster_fixture.h"

namespace {

namespace roster = messenger_registration::roster;
namespace fixture = messenger_registration::testing;
using fixture::RosterBreak;
using roster::Hash32;

// The fixed size makes a vector that lost or gained a digit fail while decoding, before it can
// look like a wrong hash.
Hash32 h32(std::string_view hex) { return MUST(base::from_hex_fixed<32>(hex)); }
// Takes input of varying length, including none at all, because the tables below need truncated
// and empty buffers.
base::Bytes bytes(std::string_view hex) { return MUST(base::from_hex(hex)); }

// Frozen from Python's hashlib over preimages written out by hand (genesis bytes 0..31; the
// members of the fixture's pattern; the v2 attestation of epoch 5, snapshot 10079, 3 members;
// a coinbase at height 10080 paying 50 coins to 0014 99…99 and carrying that attestation).
constexpr std::string_view kLeavesV1[] = {
    "f7d8b66bccae7e2c80ef32a7d48e8cf99e4fdef2efd15aebb2a68552529be0c2",
    "f3254e5a8172ccfa05ab9fa824f1d53f1707752f5bd945e222cf86635fc57831",
    "fd0b619b08a226e95d8bab3ce7062acb739b222a5692138660dbe400731f8e05",
};
// With three leaves the third is paired with itself, so this is also the root of four leaves whose
// last two are equal. The verifier therefore cannot rely on the root to notice a repeated member.
constexpr std::string_view kRootV1Of3 =
    "b3777eb5dc3ef45e6fa3fe0f4a25b0829622988242bdc021b4b01144d9fc2a79";
constexpr std::string_view kRootV1Of2 =
    "8b0d23dccb431c00e8035ff84ab3b01d326b63d626d53ab2e4a798b85e9d1332";
// Placement ids of the same three v2 members whose leaves follow in kLeavesV2, in the same order.
constexpr std::string_view kPlacements[] = {
    "0ac90fb9ce3ef498aaef1e878328e723f64b6ca31c7dab6469b31d31aa5cd09d",
    "598237b11f08a2c28cbf3a6d979c72c7f0e879fea15116091cd530c4e9df2237",
    "605011577b3409f852c01f7f0331f7410a4d6c949639d469f95d9231c665084b",
};
constexpr std::string_view kLeavesV2[] = {
    "906689c5678bbb4ede9d883ba71d6f253c87b60f3fe5461161bf595d78f552fb",
    "ab046f171963b94682602a4da768b25af15e799ca3052a8d0fbd4816aadae8c8",
    "c96ea699d99caca285b0303cc1ba4c0059dc7536165288931e230005065929e7",
};
constexpr std::string_view kRootV2 =
    "12fd9062232e5e3a33da226caac5a6b790cefd66205dcedbf24c56a36d45dec4";
// The attestation in the second output ends in the digits of kRootV2. A change to the v2 leaf or
// root encoding therefore means renewing both coinbase forms and kCoinbaseTxid too, not just the
// leaf tables.
constexpr std::string_view kLegacyCoinbase =
    "01000000010000000000000000000000000000000000000000000000000000000000000000ffffffff04036027"
    "00ffffffff0200f2052a01000000160014999999999999999999999999999999999999999900000000000000003"
    "36a315452535402050000005f2700000300000012fd9062232e5e3a33da226caac5a6b790cefd66205dcedbf24c"
    "56a36d45dec400000000";
// Differs from the legacy form by the marker and flag after the version and by a witness of one
// 32-byte item before the lock time. A txid leaves those parts out, which is why one kCoinbaseTxid
// serves both forms.
constexpr std::string_view kSegwitCoinbase =
    "010000000001010000000000000000000000000000000000000000000000000000000000000000ffffffff0403"
    "602700ffffffff0200f2052a010000001600149999999999999999999999999999999999999999000000000000"
    "0000336a315452535402050000005f2700000300000012fd9062232e5e3a33da226caac5a6b790cefd66205dce"
    "dbf24c56a36d45dec40120000000000000000000000000000000000000000000000000000000000000000000000"
    "000";
constexpr std::string_view kCoinbaseTxid =
    "2e8b6373eb95b8e39deead28cf1a69f0328e132d5760229f13fe969da4b8da37";

// The tests' chain as some other chain than the closed test network.
const roster::RosterNetworks kNoNetworks{};

TEST(RosterLeaves, MatchAnIndependentComputation) {
  const auto genesis = fixture::test_genesis();
  const auto v1 = fixture::sample_members_v1(3);
  const auto leaves = roster::roster_leaves(v1, genesis);
  // Stops the test on a wrong size, since the loop indexes three leaves without a further check.
  ASSERT_EQ(leaves.size(), 3u);
  const auto v2 = fixture::sample_members_v2(3);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(leaves[i], h32(kLeavesV1[i])) << i;
    EXPECT_EQ(roster::trst_placement_v2(v2[i]), h32(kPlacements[i])) << i;
    // Member 1 has no descriptor: three empty strings, kind 0, zero port, seq and height.
    EXPECT_EQ(roster::trst_leaf_v2(v2[i], genesis), h32(kLeavesV2[i])) << i;
  }
}

TEST(RosterLeaves, TheRootPairsLevelsAndRepeatsAnOddLast) {
  const Hash32 l[] = {h32(kLeavesV1[0]), h32(kLeavesV1[1]), h32(kLeavesV1[2])};
  // No leaves give the value-initialised hash instead of an error, so refusing an empty roster is
  // left to the verifier, which has its own text for it. A single leaf is its own root, with no
  // further hashing.
  EXPECT_EQ(roster::trst_root({}), Hash32{});
  EXPECT_EQ(roster::trst_root(std::span(l, 1)), l[0]);
  EXPECT_EQ(roster::trst_root(std::span(l, 2)), h32(kRootV1Of2));
  EXPECT_EQ(roster::trst_root(l), h32(kRootV1Of3));
  const Hash32 v2[] = {h32(kLeavesV2[0]), h32(kLeavesV2[1]), h32(kLeavesV2[2])};
  EXPECT_EQ(roster::trst_root(v2), h32(kRootV2));
}

// The height passed here is inclusive for the new version: on the closed network 10079 still gives
// 1 and 10080 gives 2. A chain outside the configured networks stays at 1 there, and the largest
// signed 32-bit height already gives 2.
TEST(RosterLeaves, TheLeafVersionChangesOnlyOnTheClosedTestNetwork) {
  const auto g = fixture::test_genesis();
  const auto closed = fixture::test_networks();
  EXPECT_EQ(roster::trst_leaf_version(g, 10079, closed), 1);
  EXPECT_EQ(roster::trst_leaf_version(g, 10080, closed), 2);
  EXPECT_EQ(roster::trst_leaf_version(g, 10079, kNoNetworks), 1);
  EXPECT_EQ(roster::trst_leaf_version(g, 10080, kNoNetworks), 1);
  EXPECT_EQ(roster::trst_leaf_version(g, 2147483647, kNoNetworks), 2);
}

// The v2 check picks the leaf version for the block after the snapshot. The default snapshot 10079
// belongs to block 10080, where version 2 is due; snapshot 10078 belongs to block 10079, where
// version 1 is due, so a v2 attestation is refused.
TEST(RosterVerify, EachFaultGivesItsText) {
  const struct {
    std::string_view name;
    fixture::RosterChainShape options;
    std::string_view refusal;  // empty: accepted
  } cases[] = {
      {"v1 as built", {.version = 1, .snapshot_height = 500}, ""},
      {"v2 as built", {}, ""},
      {"v2 one below the threshold",
       {.snapshot_height = 10078},
       "attestation version disagrees with chain height"},
      {"version 1 attestation checked as v2",
       {.version = 1},
       "attestation version disagrees with chain height"},
      {"counted one more",
       {.broken = RosterBreak::CountOff},
       "member count does not match the committed count"},
      {"first two swapped",
       {.broken = RosterBreak::MemberOutOfOrder},
       "members are not in the chain's ascending relay_id order"},
      {"last inactive", {.broken = RosterBreak::MemberInactive}, "a roster member is not ACTIVE"},
      {"member changed",
       {.broken = RosterBreak::MemberChanged},
       "recomputed roster root does not match the committed root"},
      {"v1 member changed",
       {.version = 1, .broken = RosterBreak::MemberChanged},
       "recomputed roster root does not match the committed root"},
      {"v1 empty", {.version = 1, .members = 0}, "the committed roster is empty"},
  };
  for (const auto& c : cases) {
    const auto chain = fixture::roster_chain(c.options);
    // The case name takes part in the choice: the v1 check runs only if the version is 1 and the
    // name starts with "v1 " including the space. "version 1 attestation checked as v2" lacks that
    // prefix and so reaches the v2 check on purpose. Renaming a case can switch the function under
    // test.
    const auto verdict =
        c.options.version == 1 && c.name.starts_with("v1 ")
            ? roster::verify_roster(chain.attestation, chain.members_v1, chain.genesis)
            : roster::verify_roster_v2(chain.attestation, chain.members_v2, chain.genesis,
                                       fixture::test_networks());
    if (c.refusal.empty()) {
      // The streamed operands are evaluated only when the assertion fails, so error() is not read
      // from a result that holds a value.
      EXPECT_TRUE(verdict.has_value()) << c.name << ": " << verdict.error();
    } else {
      // ASSERT leaves the test function here, because reading error() below from an accepted
      // roster would be undefined. It also skips the remaining cases.
      ASSERT_FALSE(verdict.has_value()) << c.name;
      EXPECT_EQ(verdict.error(), c.refusal) << c.name;
    }
  }
  // A v2 attestation on a chain that never switches leaves.
  const auto v2 = fixture::roster_chain({});
  // Block 10080 calls for version 1 when no network is configured, so the attestation accepted
  // above as "v2 as built" is refused here with the same members and genesis.
  EXPECT_EQ(
      roster::verify_roster_v2(v2.attestation, v2.members_v2, v2.genesis, kNoNetworks).error(),
      "attestation version disagrees with chain height");
  // A v2 attestation offered to the v1 check.
  EXPECT_EQ(roster::verify_roster(v2.attestation, {}, v2.genesis).error(),
            "unknown attestation version");
}

TEST(RosterVerify, ARepeatedLastMemberIsRefusedByTheOrderNotTakenByTheRoot) {
  // Three leaves and four leaves whose last is repeated have the same root.
  auto chain = fixture::roster_chain({.version = 1, .snapshot_height = 500});
  // Works on a copy, so the chain keeps its three-member root for the comparison below.
  auto members = chain.members_v1;
  members.push_back(members.back());
  auto leaves = roster::roster_leaves(members, chain.genesis);
  // Proves the premise first: the four leaves reach the committed root, so the refusal below
  // cannot come from a root mismatch.
  ASSERT_EQ(roster::trst_root(leaves), chain.attestation.root);
  auto attestation = chain.attestation;
  // The count must agree with the four members, or the count check could refuse the roster and the
  // order check would go untested. The order has to be strict: two equal neighbouring ids are not
  // ascending.
  attestation.member_count = 4;
  EXPECT_EQ(roster::verify_roster(attestation, members, chain.genesis).error(),
            "members are not in the chain's ascending relay_id order");
}

// Values up to 252 take one byte; the prefixes fd, fe and ff announce 2, 4 and 8 little-endian
// bytes. Each longer form must hold a value too large for the shorter one: fdfd00 reads as 253,
// while feffff0000 is 65535, which fits the fd form, and is refused.
TEST(RosterCompactSize, OnlyTheShortestFormReads) {
  const struct {
    std::string_view hex;
    std::optional<uint64_t> value;
  } cases[] = {
      {"00", 0},
      {"fc", 252},
      {"fdfd00", 253},
      {"fdfc00", std::nullopt},  // 252 in the long form
      {"fdffff", 0xffff},
      {"feffff0000", std::nullopt},
      {"fe00000100", 0x10000},
      {"ffffffffff00000000", std::nullopt},
      {"ff0000000001000000", 0x100000000},
      {"ffffffffffffffffff", 0xffffffffffffffff},
      {"fd00", std::nullopt},            // one byte short
      {"ffffffffffffff", std::nullopt},  // 2^64 - 1 announced, bytes missing
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto b = bytes(c.hex);
    size_t pos = 0;
    const auto value = roster::read_varint(b, pos);
    // Compares optionals, so a zero that was read ("00") stays distinct from a failed read (empty
    // input).
    EXPECT_EQ(value, c.value) << c.hex;
    // A failed read must leave the position where it was; a successful one moves it past the
    // prefix and the value.
    EXPECT_EQ(pos, value ? b.size() : 0u) << c.hex;
  }
  // Reads from the middle.
  const auto b = bytes("aafd0001bb");
  // Starts at the fd: the next two bytes 00 01 are 0x0100 little-endian, so the position goes from
  // 1 to 4 and the final bb stays unread.
  size_t pos = 1;
  EXPECT_EQ(roster::read_varint(b, pos), 0x100u);
  EXPECT_EQ(pos, 4u);
}

TEST(RosterCoinbase, LegacyAndSegwitFormsHashToOneTxid) {
  const auto chain = fixture::roster_chain({});
  // Ties the fixture's builder to the frozen bytes. The other tests take their chains from that
  // builder, so a drift in it shows here first.
  EXPECT_EQ(base::to_hex(chain.coinbase), kLegacyCoinbase);
  EXPECT_EQ(base::to_hex(fixture::roster_chain({.segwit = true}).coinbase), kSegwitCoinbase);
  for (auto hex : {kLegacyCoinbase, kSegwitCoinbase}) {
    // The decoded buffer is a temporary that ends with this statement, so the parsed scripts read
    // below must own their bytes and not point into the input.
    const auto parsed = roster::parse_coinbase(bytes(hex));
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->txid, h32(kCoinbaseTxid));
    ASSERT_EQ(parsed->output_scripts.size(), 2u);
    // Twelve digits are six bytes: OP_RETURN, a direct push of 0x31 = 49 bytes, and the four
    // letters TRST.
    EXPECT_EQ(base::to_hex(parsed->output_scripts[1]).substr(0, 12), "6a3154525354");
  }
}

// The parser's refusals are reached by cutting or altering one valid transaction at a known
// offset. A change to the frozen coinbase moves these offsets, and a case could then fail at
// another field than its name says.
TEST(RosterCoinbase, EachShapeFaultGivesItsText) {
  const std::string legacy(kLegacyCoinbase);
  // The last 76 digits of this form are the stack count (2), the item length (2), the 32-byte item
  // (64) and the lock time (8). Cutting 76 removes the count as well, cutting 74 keeps it, and
  // cutting 20 takes the lock time and six bytes of the item.
  const std::string segwit(kSegwitCoinbase);
  // Offsets in hex digits of the legacy form: input count at 8, outpoint from 10, scriptSig
  // length at 82, sequence from 92, output count at 100, first value from 102, its script
  // length at 118, the lock time in the last 8.
  auto cut = [&](size_t bytes_kept) { return legacy.substr(0, 2 * bytes_kept); };
  // Overwrites as many digits as it is given, so later offsets stay valid. In the segwit form
  // digit 8 starts the marker and digit 10 the flag. Cases that need a longer count splice the
  // string by hand instead.
  auto with = [](std::string s, size_t at, std::string_view hex) {
    return s.replace(at, hex.size(), hex);
  };
  // The lock time has no text of its own: missing, cut short or followed by another byte, it gives
  // the one trailing-bytes refusal. For the huge counts, a parser that reserved room for the
  // announced number up front would break before it reached the expected truncation text.
  const struct {
    std::string_view name;
    std::string hex;
    std::string_view refusal;
  } cases[] = {
      {"nine bytes", cut(9), "coinbase too short to be a transaction"},
      {"segwit flag 0", with(segwit, 10, "00"), "segwit dummy with zero flags"},
      {"segwit flag 2", with(segwit, 10, "02"),
       "shielded/Sapling transaction shape is not accepted here"},
      {"input count fd fc00", legacy.substr(0, 8) + "fdfc00" + legacy.substr(10),
       "malformed input count"},
      {"outpoint cut", cut(40), "truncated input outpoint"},
      {"no scriptSig length", cut(41), "malformed scriptSig length"},
      {"scriptSig length fd 0300", legacy.substr(0, 82) + "fd0300" + legacy.substr(84),
       "malformed scriptSig length"},
      {"scriptSig cut", cut(44), "truncated scriptSig"},
      {"sequence cut", cut(48), "truncated input sequence"},
      {"no output count", cut(50), "malformed output count"},
      {"value cut", cut(55), "truncated output value"},
      {"no script length", cut(59), "malformed scriptPubKey length"},
      {"script cut", cut(70), "truncated scriptPubKey"},
      {"no lock time", cut(142), "trailing bytes after nLockTime"},
      {"lock time cut", cut(144), "trailing bytes after nLockTime"},
      {"a byte after the lock time", legacy + "00", "trailing bytes after nLockTime"},
      {"witness stack count cut", segwit.substr(0, segwit.size() - 76), "malformed witness stack"},
      {"witness item length fd 2000",
       segwit.substr(0, segwit.size() - 74) + "fd2000" + segwit.substr(segwit.size() - 72),
       "malformed witness item"},
      {"witness item cut", segwit.substr(0, segwit.size() - 20), "truncated witness item"},
      // A count of 2^64 - 1 reads as a count and fails on the bytes that are not there.
      {"output count 2^64-1", legacy.substr(0, 100) + "ffffffffffffffffff" + legacy.substr(102),
       "truncated output value"},
      {"input count 2^64-1", legacy.substr(0, 8) + "ffffffffffffffffff" + legacy.substr(10, 40),
       "truncated input outpoint"},
  };
  for (const auto& c : cases) {
    const auto parsed = roster::parse_coinbase(bytes(c.hex));
    ASSERT_FALSE(parsed.has_value()) << c.name;
    EXPECT_EQ(parsed.error(), c.refusal) << c.name;
  }
  // Shape only: no input at all, or a witness stack with nothing in it, still parse.
  EXPECT_TRUE(
      roster::parse_coinbase(bytes("01000000"
                                   "0001"
                                   "00"
                                   "01" +
                                   legacy.substr(102, 62) + "00000000")));
  // The stack count becomes 00 and the lock time follows at once. The case above uses the segwit
  // form because without the marker a zero input count would itself read as one; 62 digits from
  // offset 102 are the first output complete: value, script length and 22-byte script.
  EXPECT_TRUE(
      roster::parse_coinbase(bytes(segwit.substr(0, segwit.size() - 76) + "00" + "00000000")));
}

TEST(RosterAttestation, TheProvenCoinbaseGivesItsAttestation) {
  const struct {
    std::string_view name;
    fixture::RosterChainShape options;
    std::string_view refusal;
  } cases[] = {
      {"direct push", {}, ""},
      {"OP_PUSHDATA1 push", {.pushdata1 = true}, ""},
      {"segwit", {.segwit = true}, ""},
      {"txid off",
       {.broken = RosterBreak::TxidOff},
       "the coinbase bytes do not hash to the transaction the header walk proved"},
      {"no TRST", {.broken = RosterBreak::NoTrst}, "no TRST attestation in this coinbase"},
      {"48 bytes",
       {.broken = RosterBreak::PayloadShort},
       "coinbase carries an TRST output the consensus parser rejects"},
      {"version 3",
       {.broken = RosterBreak::PayloadVersion},
       "coinbase carries an TRST output of an unknown version"},
      {"two TRST outputs",
       {.broken = RosterBreak::SecondTrst},
       "more than one TRST output in the coinbase"},
  };
  for (const auto& c : cases) {
    const auto chain = fixture::roster_chain(c.options);
    // The last argument tells whether the transaction is known to sit elsewhere than at position 0
    // of its block; true is refused below even though bytes and txid agree.
    const auto got = roster::attestation_from_anchored_coinbase(chain.coinbase, chain.txid, false);
    if (c.refusal.empty()) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
      // Compares the whole attestation, so the push form and the witness must not influence any
      // field.
      EXPECT_EQ(*got, chain.attestation) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error(), c.refusal) << c.name;
    }
  }
  const auto chain = fixture::roster_chain({});
  EXPECT_EQ(roster::attestation_from_anchored_coinbase(chain.coinbase, chain.txid, true).error(),
            "the proven transaction is not transaction 0 of its block, so not its coinbase");
  // Nine zero bytes do not hash to this txid either, yet the shape text is expected: parsing has
  // to come before the comparison of hashes.
  EXPECT_EQ(
      roster::attestation_from_anchored_coinbase(base::Bytes(9, 0), chain.txid, false).error(),
      "coinbase too short to be a transaction");
}

TEST(RosterAttestation, OutputsThatAreNotTrstPushesAreSkipped) {
  const auto chain = fixture::roster_chain({});
  const auto good = fixture::op_return_script(chain.payload);
  // The txid is taken from the very bytes under test, so the hash comparison passes and the
  // outcome depends on the scripts alone.
  auto with_scripts = [](std::vector<base::Bytes> scripts) {
    const auto raw = fixture::coinbase_bytes(scripts, 10080, false);
    return roster::attestation_from_anchored_coinbase(raw, MUST(roster::parse_coinbase(raw)).txid,
                                                      false);
  };
  // Scripts that do not yield a push starting with the magic are passed over. Once the magic is
  // there, a wrong length or version is a refusal, as the 48-byte and version 3 cases above show.
  // The push with the long length announces 49 bytes and holds six.
  const std::vector<base::Bytes> skipped = {
      bytes("6a"),                                     // bare OP_RETURN
      bytes("6a00"),                                   // OP_0 is no push
      bytes("6a4f54525354"),                           // above OP_PUSHDATA4
      fixture::op_return_script(bytes("545253")),      // three bytes
      fixture::op_return_script(bytes("7472737400")),  // other magic (lower case)
      bytes("6a4c"),                                   // OP_PUSHDATA1 without its length
      bytes("6a4d3100545253540200"),                   // push longer than the script
      bytes("00145452535402"),                         // not OP_RETURN
  };
  for (size_t i = 0; i < skipped.size(); ++i) {
    // The skipped script comes first, so the search must go on past it and must not count it as a
    // TRST output, or the good one would be refused as the second.
    const auto got = with_scripts({skipped[i], good});
    ASSERT_TRUE(got.has_value()) << i << ": " << got.error();
    EXPECT_EQ(*got, chain.attestation) << i;
  }
  // Bytes after the push are allowed; an OP_PUSHDATA2 or OP_PUSHDATA4 push reads too.
  auto trailing = good;
  trailing.push_back(0x51);
  // The length after OP_PUSHDATA2 is two little-endian bytes, 31 00 = 49, the full payload;
  // OP_PUSHDATA4 below takes four bytes for the same number.
  auto pushdata2 = bytes("6a4d3100");
  base::append(pushdata2, chain.payload);
  auto pushdata4 = bytes("6a4e31000000");
  base::append(pushdata4, chain.payload);
  for (const auto& script : {trailing, pushdata2, pushdata4}) {
    const auto got = with_scripts({script});
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, chain.attestation);
  }
}

TEST(RosterAttestation, PayloadLayoutAlone) {
  const auto chain = fixture::roster_chain(
      {.version = 1, .roster_epoch = 0x01020304, .snapshot_height = 0x0a0b0c0d});
  const auto a = MUST(roster::parse_trst_payload(chain.payload));
  EXPECT_EQ(a, chain.attestation);
  // The four bytes differ from one another, so a field read in the wrong byte order or one byte
  // off would not give this number.
  EXPECT_EQ(a.roster_epoch, 0x01020304u);
  EXPECT_EQ(a.snapshot_height, 0x0a0b0c0du);
  using E = roster::TrstPayloadError;
  // The version is the byte right after the four magic bytes. The length stays 49, so the unknown
  // version is the one fault.
  auto version_9 = chain.payload;
  version_9[4] = 9;
  auto longer = chain.payload;
  longer.push_back(0);
  // The magic is judged before the length: three bytes are no TRST payload, while the magic with
  // one byte more is one of the wrong length. The 90 zero digits bring the wrong magic to the full
  // 49 bytes, so its length cannot be what refuses it.
  const struct {
    base::Bytes payload;
    E error;
  } cases[] = {
      {bytes("545253"), E::NotTrst},
      {bytes("5452535401"), E::WrongLength},
      {bytes("54525355" + std::string(90, '0')), E::NotTrst},
      {longer, E::WrongLength},
      {version_9, E::UnknownVersion},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(roster::parse_trst_payload(c.payload).error(), c.error) << base::to_hex(c.payload);
  }
}

TEST(RosterWindow, NetworksAndConfiguredWindows) {
  const auto g = fixture::test_genesis();
  // One flipped bit is enough for a different chain, since networks are recognised by the whole
  // genesis hash.
  Hash32 other = g;
  other[0] ^= 1;
  const roster::RosterNetworks networks{.main = other, .closed_testnet = g};
  // Two kinds of absence must stay apart: a known network without a window gives an entry whose
  // height is empty, as for main, while an unknown genesis gives no entry at all.
  EXPECT_EQ(roster::network_window(g, networks),
            (roster::NetworkWindow{"testnet-0.3.0-closed", 10140}));
  EXPECT_EQ(roster::network_window(other, networks), (roster::NetworkWindow{"main", std::nullopt}));
  EXPECT_EQ(roster::network_window(g, kNoNetworks), std::nullopt);

  // The name of the setting goes into the refusal text, so callers can report the variable that
  // the operator has to change.
  const std::string_view setting = "TAVRIN_UNANCHORED_WINDOW";
  using W = std::optional<int64_t>;
  // On a known network the window comes from its parameters, and a configured value is accepted if
  // it is the same number. On an unknown chain the configured value stands, 77 here, and without
  // one there is no window.
  EXPECT_EQ(MUST(roster::resolve_unanchored_window(g, std::nullopt, setting, networks)), W{10140});
  EXPECT_EQ(MUST(roster::resolve_unanchored_window(g, 10140, setting, networks)), W{10140});
  EXPECT_EQ(MUST(roster::resolve_unanchored_window(other, std::nullopt, setting, networks)),
            std::nullopt);
  EXPECT_EQ(MUST(roster::resolve_unanchored_window(g, 77, setting, kNoNetworks)), W{77});
  EXPECT_EQ(MUST(roster::resolve_unanchored_window(g, std::nullopt, setting, kNoNetworks)),
            std::nullopt);
  // One block more than the network's 10140 is already refused. The text is pinned whole,
  // including the value given and the network's name.
  EXPECT_EQ(roster::resolve_unanchored_window(g, 10141, setting, networks).error(),
            "TAVRIN_UNANCHORED_WINDOW=10141 расходится с параметрами сети testnet-0.3.0-closed: "
            "окно D-374 этой сети — до высоты 10140 (D-414 п.7: переменная окна действует только "
            "в regtest/dev; на сети узла окно берётся из её параметров)");
  // A network without a window refuses a configured value too, and the text then says that there
  // is none in place of a height.
  EXPECT_EQ(roster::resolve_unanchored_window(other, -5, setting, networks).error(),
            "TAVRIN_UNANCHORED_WINDOW=-5 расходится с параметрами сети main: окно D-374 этой "
            "сети — нет окна (D-414 п.7: переменная окна действует только в regtest/dev; на сети "
            "узла окно берётся из её параметров)");

  // The genesis settings are display-order hex: the last byte written is the first held.
  const auto parsed = roster::RosterNetworks::from_display_hex(
      "", "1f1e1d1c1b1a191817161514131211100f0e0d0c0b0a09080706050403020100", "", "");
  ASSERT_TRUE(parsed.has_value());
  // The setting runs from 1f down to 00; reversed it is 00 up to 1f, the test genesis. Taking the
  // digits in written order would match no chain here.
  EXPECT_EQ(parsed->closed_testnet, g);
  EXPECT_EQ(parsed->main, std::nullopt);
  // Three digits cannot form a 32-byte hash, so the settings are refused as a whole and the bad
  // entry is not treated as unset.
  EXPECT_FALSE(roster::RosterNetworks::from_display_hex("abc", "", "", ""));
}

// A depth of 60 or more is final whatever the window. Below that, a height under the window's end
// is admitted, with the end itself excluded: 10139 passes and 10140 does not. Outside the window,
// a known depth gives Shallow and a missing one Unanchored.
TEST(RosterWindow, AnchorAdmission) {
  using A = roster::AnchorAdmission;
  using O = std::optional<int64_t>;
  // The edge rows matter most: a negative depth still counts as a depth within the window, a
  // missing depth at height -1 is not admitted although -1 is below 10140, and a window of 0
  // admits no height.
  const struct {
    O depth, window;
    int64_t height;
    A verdict;
  } cases[] = {
      {60, std::nullopt, 5, A::Final},           {60, 10140, 10139, A::Final},
      {59, 10140, 10139, A::InWindow},           {59, 10140, 10140, A::Shallow},
      {59, std::nullopt, 0, A::Shallow},         {-1, 10140, 0, A::InWindow},
      {std::nullopt, 10140, 10139, A::InWindow}, {std::nullopt, 10140, -1, A::Unanchored},
      {std::nullopt, 0, 0, A::Unanchored},       {std::nullopt, std::nullopt, 0, A::Unanchored},
  };
  for (const auto& c : cases) {
    // The -999 stands for a missing value in the failure message and has no part in the
    // comparison.
    EXPECT_EQ(roster::anchor_admission(c.depth, c.window, c.height), c.verdict)
        << c.depth.value_or(-999) << " " << c.window.value_or(-999) << " " << c.height;
  }
}

}  // namespace
