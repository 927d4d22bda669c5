/*
 * Checks parsing of the version 2 roster answer, from its hex helpers up to the gateway client
 * that fetches it. Two string builders put JSON together by hand, so a case can hold a negative
 * count or a repeated key; the last two tests use an answer generated from a chain instead. Faults
 * in the answer's shape or in a field's form refuse the whole answer, while a bad relay or
 * placement identity sets aside only that member. Turning a TREP record into a descriptor anchor
 * is a separate step with textual errors of its own.
 */
#include "messenger_gateway_client/roster_v2.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/encoding.h"
#include "messenger_gateway_client/gateway_client.h"
#include "messenger_gateway_client/testing/fake_gateway.h"
#include "messenger_gateway_client/testing/roster_answers.h"
#include "messenger_registration/roster.h"

namespace {

namespace rv2 = messenger_gateway_client::roster_v2;
namespace testing_gw = messenger_gateway_client::testing;
namespace fixture = messenger_registration::testing;
namespace relays = messenger_registration::relays;
using messenger_gateway_client::GatewayError;
using messenger_registration::descriptor::AddrKind;
using testing_gw::kMalformed;

const std::string kRelay = std::string(64, 'a');
// 64 digits with a nonzero first byte, so a member built with it is accepted.
const std::string kPlacement = "01" + std::string(62, '0');

// One member object with `extra` (members after a comma) added; a stake of "1000" unless
// `extra` gives one.
std::string member(std::string_view extra = "", std::string_view relay = kRelay) {
  std::string out = R"({"index":0,"relay_id":")" + std::string(relay) + R"(","placement_id":")" +
                    kPlacement + R"(","placement_source":"node-v1")";
  // The default stake is left out when extra brings its own, so the case tests that value and not
  // a repeated key.
  if (extra.find("\"stake_sat\"") == std::string_view::npos) out += R"(,"stake_sat":"1000")";
  if (!extra.empty()) out += "," + std::string(extra);
  return out + "}";
}

// The count is text and is not derived from members, so a case can make the two disagree or give a
// negative count.
std::string answer(std::string_view members, std::string_view count = "1",
                   std::string_view extra = "") {
  // A swapped field would show, since the numbers differ from one another. The reader accepts both
  // the negative height and the unknown key in unit.
  std::string out = R"({"active":true,"height":-3,"snapshot_height":10079,"tip_height":10090,)"
                    R"("roster_epoch":5,"member_count":)" +
                    std::string(count) + R"(,"unit":{"ticker":"TAV","other":1},"members":[)" +
                    std::string(members) + "]";
  if (!extra.empty()) out += "," + std::string(extra);
  return out + "}";
}

base::Result<rv2::RosterV2, GatewayError> read(const std::string& body) {
  return rv2::RosterV2::from_wire(base::as_bytes(body));
}

// The count must equal the number of members served, and 0 with none is valid. One relay repeated
// three times is accepted, so callers cannot take uniqueness from this reader. Too wide an epoch
// (4294967296 is 2^32), a missing unit, a repeated key and a negative record count are malformed.
TEST(RosterV2Answer, CountsAndShape) {
  const auto count_text =
      GatewayError::roster_mismatch("member_count disagrees with the number of members served");
  const struct {
    std::string_view name;
    std::string body;
    std::optional<GatewayError> error;
  } cases[] = {
      {"one member", answer(member()), std::nullopt},
      {"count 3, two members", answer(member() + "," + member(), "3"), count_text},
      {"count -1, no members", answer("", "-1"), count_text},
      {"count 0, no members", answer("", "0"), std::nullopt},
      {"three of the same relay", answer(member() + "," + member() + "," + member(), "3"),
       std::nullopt},
      {"epoch above 32 bits",
       R"({"active":true,"height":1,"snapshot_height":1,"tip_height":1,"roster_epoch":4294967296,)"
       R"("member_count":0,"unit":{},"members":[]})",
       kMalformed},
      {"no unit",
       R"({"active":true,"height":1,"snapshot_height":1,"tip_height":1,)"
       R"("roster_epoch":1,"member_count":0,"members":[]})",
       kMalformed},
      {"member_count twice", answer("", "0", R"("member_count":0)"), kMalformed},
      {"trep_record_count -1", answer("", "0", R"("trep_record_count":-1)"), kMalformed},
      {"trep_expired_count -1", answer("", "0", R"("trep_expired_count":-1)"), kMalformed},
      {"not JSON", "{", kMalformed},
  };
  for (const auto& c : cases) {
    const auto got = read(c.body);
    if (!c.error) {
      EXPECT_TRUE(got.has_value()) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error(), *c.error) << c.name;
    }
  }
  const auto roster =
      MUST(read(answer(member(), "1", R"("trep_record_count":3,"leaf_schema":"x")")));
  EXPECT_EQ(roster.height, -3);
  EXPECT_EQ(roster.member_count, 1u);
  // Taken as served: 3 records are reported with a single member that carries none.
  EXPECT_EQ(roster.trep_record_count, 3u);
  EXPECT_EQ(roster.leaf_schema, "x");
  EXPECT_EQ(roster.unit.ticker, "TAV");
  // The unit gave no network, which reads as an empty string and not as an error.
  EXPECT_EQ(roster.unit.network, "");
  ASSERT_EQ(roster.members.size(), 1u);
  EXPECT_EQ(roster.members[0].relay_id_hex(), kRelay);
}

// An absent or null service key is unavailable, with the gateway's reason if it gave one; an empty
// string is none; 40 hex digits in either letter case are known. The other forms tried, a single
// blank included, refuse the answer as a mismatch. A stake may be a JSON integer or a string, but
// "01", an empty string, a fraction and a negative number are malformed.
TEST(RosterV2Answer, MemberFields) {
  const auto bad_key =
      GatewayError::roster_mismatch("service_key_hash is neither the empty string nor 40 hex");
  using Status = rv2::ServiceKeyStatus;
  rv2::Hash20 upper{};
  upper.fill(0xab);
  // An empty leaf and a null descriptor hash count as not given, while 63 digits in either are
  // malformed.
  const struct {
    std::string_view name;
    std::string fields;
    std::optional<GatewayError> error;
    // Needed for each accepting case, since it is dereferenced below; cases with an error leave it
    // empty.
    std::optional<Status> key;
    // The same 1000 that member() writes when the fields name no stake.
    uint64_t stake = 1000;
  } cases[] = {
      {"key absent",
       R"("service_key_hash_unavailable_reason":"node lags")",
       {},
       rv2::ServiceKeyUnavailable{"node lags"}},
      {"key null", R"("service_key_hash":null)", {}, rv2::ServiceKeyUnavailable{""}},
      {"key empty",
       R"("service_key_hash":"","service_key_hash_absent_reason":"none registered")",
       {},
       rv2::ServiceKeyNone{"none registered"}},
      {"key upper case", R"("service_key_hash":")" + std::string(40, 'A') + "B\"",
       bad_key},  // 41 characters
      {"key of 40 upper-case digits",
       R"("service_key_hash":")" + std::string(20, 'A') + std::string(20, 'B') + "\"",
       {},
       rv2::ServiceKeyKnown{[] {
         rv2::Hash20 h{};
         // Two hex digits make a byte: 20 As are ten bytes of 0xaa, and the 20 Bs fill the other
         // ten with 0xbb.
         for (size_t i = 0; i < 10; ++i) h[i] = 0xaa;
         for (size_t i = 10; i < 20; ++i) h[i] = 0xbb;
         return h;
       }()}},
      {"key of 39", R"("service_key_hash":")" + std::string(39, 'a') + "\"", bad_key},
      {"key of 64", R"("service_key_hash":")" + std::string(64, 'a') + "\"", bad_key},
      {"key blank", R"("service_key_hash":" ")", bad_key},
      {"key with a leading blank", R"("service_key_hash":" )" + std::string(40, 'a') + "\"",
       bad_key},
      {"stake as integer", R"("service_key_hash":"","stake_sat":7)", {}, rv2::ServiceKeyNone{}, 7},
      {"stake negative", R"("stake_sat":-1)", kMalformed},
      {"stake with a fraction", R"("stake_sat":1.5)", kMalformed},
      {"stake empty", R"("stake_sat":"")", kMalformed},
      {"stake with a leading zero", R"("stake_sat":"01")", kMalformed},
      {"leaf of 63", R"("leaf_internal":")" + std::string(63, 'a') + "\"", kMalformed},
      {"leaf empty", R"("leaf_internal":"")", {}, rv2::ServiceKeyUnavailable{}},
      {"descriptor hash of 63", R"("descriptor_hash":")" + std::string(63, 'a') + "\"", kMalformed},
      {"descriptor hash null", R"("descriptor_hash":null)", {}, rv2::ServiceKeyUnavailable{}},
      {"spki_next not hex", R"("spki_next":")" + std::string(63, 'a') + "x\"", kMalformed},
  };
  for (const auto& c : cases) {
    const auto got = read(answer(member(c.fields)));
    if (c.error) {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error(), *c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.name << ": " << debug(got.error());
    ASSERT_EQ(got->members.size(), 1u) << c.name;
    EXPECT_EQ(got->members[0].stake_sat, c.stake) << c.name;
    EXPECT_EQ(got->members[0].service_key_hash, *c.key) << c.name;
  }
}

TEST(RosterV2Answer, AMemberWithBadIdentityIsSetAsideNotTheAnswer) {
  // The first member has a relay id that is not hex, the second a null placement. The count of 2
  // covers members served, including those set aside, so the answer itself still reads.
  const auto got = read(answer(member("", "zz") + "," + R"({"index":1,"relay_id":")" + kRelay +
                                   R"(","placement_id":null,"stake_sat":1})",
                               "2"));
  ASSERT_TRUE(got.has_value()) << debug(got.error());
  EXPECT_TRUE(got->members.empty());
  ASSERT_EQ(got->refused.size(), 2u);
  EXPECT_EQ(got->refused[0].relay_id, "zz");
  EXPECT_EQ(got->refused[0].index, 0u);
  EXPECT_EQ(got->refused[0].error,
            (relays::RosterMemberError{relays::RosterMemberError::BadRelayId{0}}));
  EXPECT_EQ(got->refused[1].index, 1u);
  EXPECT_TRUE(std::holds_alternative<relays::RosterMemberError::PlacementUnavailable>(
      got->refused[1].error.value));
}

TEST(RosterV2Answer, HexHelpers) {
  const std::string hex64 = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
  // unhex32 strips blanks, tabs and newlines at the ends and takes digits of either case.
  const auto key = rv2::unhex32(" \t" + hex64 + "\n ");
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ((*key)[0], 0x00);
  EXPECT_EQ((*key)[31], 0xff);
  EXPECT_FALSE(rv2::unhex32(hex64.substr(1)));
  EXPECT_FALSE(rv2::unhex32(""));
  EXPECT_TRUE(rv2::parse_hash160(hex64.substr(0, 40)));
  // Unlike unhex32, parse_hash160 does not trim: one leading blank is enough to refuse.
  EXPECT_FALSE(rv2::parse_hash160(" " + hex64.substr(0, 40)));
  EXPECT_FALSE(rv2::parse_hash160(hex64.substr(0, 39) + "g"));
}

TEST(RosterV2Answer, DescriptorAnchorOfATrepRecord) {
  rv2::Hash32 identity{};
  identity.fill(0x42);
  const std::string anchor(64, 'c');
  // Starts from a record that converts, so a refusal comes from the change applied to it.
  auto trep = [&](auto change) {
    rv2::RosterTrep t{.seq = 9,
                      .valid_until_height = 30000,
                      .addr_type = "ipv4",
                      .addr = "127.0.0.1",
                      .port = 443,
                      .anchor_hash = anchor};
    change(t);
    // The relay's identity is not part of the record; the caller supplies it and it becomes
    // relay_pubkey.
    return t.descriptor_anchor(identity);
  };
  const auto v4 = MUST(trep([](auto&) {}));
  EXPECT_EQ(v4.addr_kind, AddrKind::Ipv4);
  EXPECT_EQ(v4.addr, (base::Bytes{127, 0, 0, 1}));
  EXPECT_EQ(v4.port, 443);
  EXPECT_EQ(v4.relay_pubkey, identity);
  EXPECT_EQ(v4.seq, 9u);
  EXPECT_EQ(v4.valid_until_height, 30000u);
  EXPECT_EQ(v4.anchor_hash[0], 0xcc);
  EXPECT_EQ(v4.tls_spki_next, std::nullopt);

  const auto v6 = MUST(trep([](auto& t) {
    // Type and address are trimmed, and the type is compared without regard to case.
    t.addr_type = " IPv6\t";
    t.addr = " ::1 ";
    t.spki_next = std::string(64, 'D');
  }));
  EXPECT_EQ(v6.addr_kind, AddrKind::Ipv6);
  EXPECT_EQ(v6.addr.size(), 16u);
  EXPECT_EQ(v6.addr.back(), 1);
  ASSERT_TRUE(v6.tls_spki_next.has_value());
  EXPECT_EQ((*v6.tls_spki_next)[0], 0xdd);

  const auto onion = MUST(trep([](auto& t) {
    t.addr_type = "ONION";
    // The onion key is written as 64 hex digits and becomes 32 bytes.
    t.addr = std::string(64, 'E');
  }));
  EXPECT_EQ(onion.addr_kind, AddrKind::Onion);
  EXPECT_EQ(onion.addr, base::Bytes(32, 0xee));

  // Each refusal names the field and quotes its value. Both seq and valid_until_height must fit an
  // unsigned 32-bit number, so 2^32 is out for either. An empty spki_next is refused although a
  // missing one is accepted, and the type " Tor " is quoted as tor because it is normalised before
  // the check.
  const struct {
    std::string_view name;
    std::function<void(rv2::RosterTrep&)> change;
    std::string refusal;
  } refusals[] = {
      {"seq 2^32", [](auto& t) { t.seq = 4294967296ull; }, "trep.seq 4294967296 шире 4 байт"},
      {"valid_until -1", [](auto& t) { t.valid_until_height = -1; },
       "trep.valid_until_height -1 вне u32"},
      {"valid_until 2^32", [](auto& t) { t.valid_until_height = 4294967296ll; },
       "trep.valid_until_height 4294967296 вне u32"},
      {"anchor of 63", [](auto& t) { t.anchor_hash = std::string(63, 'c'); },
       "trep.anchor_hash \"" + std::string(63, 'c') + "\" — не 64 hex"},
      {"spki_next empty", [](auto& t) { t.spki_next = ""; }, "trep.spki_next \"\" — не 64 hex"},
      {"ipv4 text", [](auto& t) { t.addr = "127.0.0.1.5"; }, "trep.addr \"127.0.0.1.5\" — не IPv4"},
      {"ipv4 given as ipv6", [](auto& t) { t.addr_type = "ipv6"; },
       "trep.addr \"127.0.0.1\" — не IPv6"},
      {"onion key short",
       [](auto& t) {
         t.addr_type = "onion";
         t.addr = "abc";
       },
       "trep.addr \"abc\" — не ключ onion v3"},
      {"unknown type", [](auto& t) { t.addr_type = " Tor "; },
       "trep.addr_type \"tor\" — не ipv4/ipv6/onion"},
  };
  for (const auto& r : refusals) {
    const auto got = trep(r.change);
    ASSERT_FALSE(got.has_value()) << r.name;
    EXPECT_EQ(got.error(), r.refusal) << r.name;
  }
}

// The generated roster's answer reads back, its leaves recompute, and its root verifies.
TEST(RosterV2Answer, AGeneratedAnswerRecomputesToTheAttestedRoot) {
  // An empty shape means the fixture's defaults, which give the three members checked here.
  const auto chain = fixture::roster_chain({});
  const auto roster = MUST(read(testing_gw::to_json(testing_gw::roster_v2_answer(chain))));
  ASSERT_EQ(roster.members.size(), 3u);
  EXPECT_TRUE(roster.refused.empty());
  EXPECT_EQ(roster.trep_record_count, 2u);
  for (size_t i = 0; i < 3; ++i) {
    const auto& m = roster.members[i];
    const auto& expected = chain.members_v2[i];
    EXPECT_EQ(m.placement.relay_id, expected.relay_id);
    EXPECT_EQ(m.placement.placement_id,
              messenger_registration::roster::trst_placement_v2(expected));
    // The leaf is rebuilt from the committed member and the genesis, which ties the served text to
    // the chain.
    EXPECT_EQ(m.leaf_internal,
              base::to_hex(messenger_registration::roster::trst_leaf_v2(expected, chain.genesis)));
    EXPECT_EQ(m.stake_sat, 1000 * (i + 1));
    // A record is present exactly for the members committed with an address.
    EXPECT_EQ(m.trep_anchor.has_value(), expected.addr_kind != AddrKind::None);
    if (m.trep_anchor) {
      const auto anchor = MUST(m.trep_anchor->descriptor_anchor(m.placement.relay_id));
      EXPECT_EQ(anchor.addr, expected.descriptor_address);
      EXPECT_EQ(anchor.port, expected.port);
      // Copied into Bytes because the two hashes are held in different container types.
      EXPECT_EQ(base::Bytes(anchor.anchor_hash.begin(), anchor.anchor_hash.end()),
                expected.anchor_hash);
    }
  }
  EXPECT_TRUE(std::holds_alternative<rv2::ServiceKeyKnown>(roster.members[0].service_key_hash));
  EXPECT_TRUE(std::holds_alternative<rv2::ServiceKeyNone>(roster.members[1].service_key_hash));
}

TEST(RosterV2Answer, TheGatewayClientPassesTheAnswerThrough) {
  const auto chain = fixture::roster_chain({});
  testing_gw::FakeGateway gateway;
  // Nothing is registered on the fake gateway yet, so it answers 404 and the client reports that
  // status.
  EXPECT_EQ(gateway.client().roster_v2().error(), GatewayError::status(404));
  gateway.answer_json("/network/roster/v2",
                      testing_gw::to_json(testing_gw::roster_v2_answer(chain)));
  const auto roster = gateway.client().roster_v2();
  ASSERT_TRUE(roster.has_value()) << debug(roster.error());
  EXPECT_EQ(roster->members.size(), 3u);

  auto broken = testing_gw::roster_v2_answer(chain);
  // Three members stay in the answer, so the parser's own error must reach the caller unchanged.
  broken.member_count = 2;
  gateway.answer_json("/network/roster/v2", testing_gw::to_json(broken));
  EXPECT_EQ(
      gateway.client().roster_v2().error(),
      GatewayError::roster_mismatch("member_count disagrees with the number of members served"));
}

}  // namespace
