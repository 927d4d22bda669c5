/*
 * Checks signed relay lists, roster members and the list tag against fixed values. Canonical
 * bytes, signatures and JSON texts from another implementation pin the encodings, so code that
 * merely agrees with itself still fails. Fault tables start from a good list, change it and, where
 * the signature would otherwise refuse first, sign it again with fixed keys before verifying. In a
 * v2 list the root key signs a delegation and the delegated epoch key signs the list, so the cases
 * deal with two signatures, two epochs, two network labels and two end times.
 */
#include "messenger_registration/relays.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/encoding.h"
#include "base/testing/byte_fixtures.h"
#include "core_crypto/testing/fixed_keys.h"
#include "messenger_registration/relay_list_tag.h"
#include "messenger_registration/signed_bytes.h"

namespace {

namespace relays = messenger_registration::relays;
namespace signatures = core_crypto::signatures;
using relays::ListWindow;
using relays::RelayEndpoint;
using relays::RelayList;
using relays::SignedRelayList;
using relays::SignedRelayListV2;

// Frozen from Python's cryptography: root key seed 32 x 0x01, epoch key seed 32 x 0x02; a list
// "testnet" version 7 of two endpoints, the delegation of epoch 42 for "ttav-closed" from
// 1700000000 to 1700086400, and the v2 list expiring at 1700050000 with "r9" disabled. The JSON
// texts are Python's json.dumps of the same records.
constexpr const char* kRootPublic =
    "8a88e3dd7409f195fd52db2d3cba5d72ca6709bf1d94121bf3748801b40f6f5c";
// The same 32 bytes also stand in kDelegationCanonical, in kV2ListCanonicalTail and, as decimal
// numbers, in kV2JsonTail. A new epoch key therefore needs new values for all of them and for both
// v2 signatures.
constexpr const char* kEpochPublic =
    "8139770ea87d175f56a35466c34c7ecccb8d8a91b4ee37a25df60f5b8fc9b394";
// Both versions sign these bytes: v1 signs them alone, v2 puts kV2ListCanonicalTail after them. A
// change to the list fixture therefore needs kListJson, kV1Sig and kV2ListSig replaced with it.
constexpr const char* kListCanonical =
    "00000007746573746e657400000007000000020000000272310000001268747470733a2f2f72312e6578616d70"
    "6c6500000000000000186f6266733420312e322e332e343a34343320636572743d7801000000046f702d610000"
    "000000000002646500000020111111111111111111111111111111111111111111111111111111111111111100"
    "000004222222220000002033333333333333333333333333333333333333333333333333333333333333330000"
    "0002723200000000000000166162636465666768696a6b6c6d6e6f702e6f6e696f6e0000000000000000000000"
    "0002687a0000000000000020444444444444444444444444444444444444444444444444444444444444444400"
    "00000000000020000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
constexpr const char* kV1Sig =
    "2fc2cc79af63559686e6abba037f406e431e4fdd7453d35d0a7ee1d85eef66015c1a3a076cf59b4c56d93ad2b2"
    "100621722b414f2b22cf727f4523d09d661b05";
constexpr const char* kDelegationCanonical =
    "000000208139770ea87d175f56a35466c34c7ecccb8d8a91b4ee37a25df60f5b8fc9b394000000000000002a00"
    "0000006553f10000000000655542800000000b747461762d636c6f736564";
constexpr const char* kDelegationSig =
    "c80ec58eef652fe3103d44f5df041a125281c76e4250f6e75d80b571dcf8f9ca0f118b1e5f77b4314b0d4b37fc"
    "fe3181d164b7c29100c0cee8add0af532ed60d";
// The v2 list's signed bytes: the list's, then epoch, expiry, disabled labels and epoch key.
constexpr const char* kV2ListCanonicalTail =
    "000000000000002a000000006554b45000000001000000027239000000208139770ea87d175f56a35466c34c7e"
    "cccb8d8a91b4ee37a25df60f5b8fc9b394";
constexpr const char* kV2ListSig =
    "8b98753eb94862b200f0c6b9dd26d36bc1bc31702a44d8f703ea771ffd25abef770568adeae1b530c0e06e932e"
    "e71faf1c4aabd7f511f802611c20fa160f3d00";
// The literals are cut by width, even inside a number, and the compiler joins them without a gap.
// No blank may be added at a cut, since the output of to_json is compared with this text character
// by character.
constexpr std::string_view kListJson =
    R"({"chain_id":"testnet","version":7,"endpoints":[{"label":"r1","https":"https://r1.example)"
    R"(","onion":null,"bridge":"obfs4 1.2.3.4:443 cert=x","official":true,"operator_id":"op-a",)"
    R"("provider_id":null,"geo":"de","relay_pubkey":[17,17,17,17,17,17,17,17,17,17,17,17,17,17,)"
    R"(17,17,17,17,17,17,17,17,17,17,17,17,17,17,17,17,17,17],"tls_spki":[34,34,34,34],"placeme)"
    R"(nt_id":[51,51,51,51,51,51,51,51,51,51,51,51,51,51,51,51,51,51,51,51,51,51,51,51,51,51,51)"
    R"(,51,51,51,51,51]},{"label":"r2","https":"","onion":"abcdefghijklmnop.onion","bridge":nul)"
    R"(l,"official":false,"operator_id":null,"provider_id":"hz","geo":null,"relay_pubkey":[68,6)"
    R"(8,68,68,68,68,68,68,68,68,68,68,68,68,68,68,68,68,68,68,68,68,68,68,68,68,68,68,68,68,68)"
    R"(,68],"tls_spki":[],"placement_id":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,)"
    R"(21,22,23,24,25,26,27,28,29,30,31]}]})";
constexpr std::string_view kV1JsonTail =
    R"(,"sig":[47,194,204,121,175,99,85,150,134,230,171,186,3,127,64,110,67,30,79,221,116,83,21)"
    R"(1,93,10,126,225,216,94,239,102,1,92,26,58,7,108,245,155,76,86,217,58,210,178,16,6,33,114)"
    R"(,43,65,79,43,34,207,114,127,69,35,208,157,102,27,5]})";
constexpr std::string_view kV2JsonTail =
    R"(,"epoch":42,"expires_at":1700050000,"disabled_relays":["r9"],"delegation":{"epoch_pubkey)"
    R"(":[129,57,119,14,168,125,23,95,86,163,84,102,195,76,126,204,203,141,138,145,180,238,55,1)"
    R"(62,93,246,15,91,143,201,179,148],"epoch":42,"not_before":1700000000,"not_after":17000864)"
    R"(00,"chain_id":"ttav-closed"},"delegation_sig":[200,14,197,142,239,101,47,227,16,61,68,24)"
    R"(5,223,4,26,18,82,129,199,110,66,80,246,231,93,128,181,113,220,248,249,202,15,17,139,30,9)"
    R"(5,119,180,49,75,13,75,55,252,254,49,129,209,100,183,194,145,0,192,206,232,173,208,175,83)"
    R"(,46,214,13],"list_sig":[139,152,117,62,185,72,98,178,0,240,198,185,221,38,211,107,193,18)"
    R"(8,49,112,42,68,216,247,3,234,119,31,253,37,171,239,119,5,104,173,234,225,181,48,192,224,)"
    R"(110,147,46,231,31,175,28,74,171,215,245,17,248,2,97,28,32,250,22,15,61,0]})";

// Both texts wrap the same list, so the versions differ only in what follows it. The tails bring
// their own leading comma and closing brace.
const std::string kV1Json = "{\"list\":" + std::string(kListJson) + std::string(kV1JsonTail);
const std::string kV2Json = "{\"list\":" + std::string(kListJson) + std::string(kV2JsonTail);

constexpr int64_t kNotBefore = 1700000000;
constexpr int64_t kExpiresAt = 1700050000;

using base::testing::hex;

using core_crypto::testing::filled_key;

// Each call parses the text anew, so a case may change its copy without touching the next one.
SignedRelayList v1_list() { return wire_json::from_json<SignedRelayList>(kV1Json).value(); }
SignedRelayListV2 v2_list() { return wire_json::from_json<SignedRelayListV2>(kV2Json).value(); }

// Signs again what a case changed, so that only the check under test can refuse it.
void resign(SignedRelayList& signed_list) {
  // filled_key(1) is the private side of kRootPublic, so lists signed here verify against kRoot.
  // The bytes are taken at this moment, so a case must make its change before it calls resign.
  signed_list.sig = messenger_registration::sign_bytes(filled_key(1), signatures::kRelayListV1,
                                                       signed_list.list.canonical_bytes());
}
void resign(SignedRelayListV2& signed_list) {
  // The root vouches for the epoch key, and the epoch key, filled_key(2), signs the list. Neither
  // signature covers the other, so their order here is free. list_canonical ends with the
  // delegation's epoch key, though, so a changed key alters the bytes under both signatures.
  signed_list.delegation_sig = messenger_registration::sign_bytes(
      filled_key(1), signatures::kRelayEpochDelegation, signed_list.delegation.canonical_bytes());
  signed_list.list_sig = messenger_registration::sign_bytes(filled_key(2), signatures::kRelayListV2,
                                                            signed_list.list_canonical());
}

// No value and an empty vector both give an empty result. Comparisons with it therefore name at
// least one label, and refusals are tested on the optional itself.
std::vector<std::string> labels(const std::optional<std::vector<RelayEndpoint>>& endpoints) {
  std::vector<std::string> out;
  if (endpoints) {
    for (const auto& e : *endpoints) out.push_back(e.label);
  }
  return out;
}

const base::Bytes kRoot = hex(kRootPublic);

TEST(SignedRelayList, BytesSignatureAndJsonMatchAnIndependentSigner) {
  auto signed_list = v1_list();
  EXPECT_EQ(base::to_hex(signed_list.list.canonical_bytes()), kListCanonical);
  EXPECT_EQ(base::to_hex(signed_list.sig), kV1Sig);
  EXPECT_EQ(wire_json::to_json(signed_list), kV1Json);
  EXPECT_TRUE(signed_list.signed_by(kRoot));
  EXPECT_EQ(labels(signed_list.verified_endpoints(kRoot, "testnet")),
            (std::vector<std::string>{"r1", "r2"}));
}

TEST(SignedRelayList, VerifiedEndpointsRefusesEachFault) {
  struct Case {
    const char* name;
    std::function<void(SignedRelayList&)> change;
    // True where the signature must be good again so that another check decides. False where the
    // stale or damaged signature is itself the fault, or where nothing was changed.
    bool resigned;
    const char* expected;
    bool verifies;
  };
  // The expected text is the network label the caller asks for. Known labels have synonyms, as
  // Tavrin-TEST for testnet and main for mainnet. A label outside the table matches only the same
  // bytes, so stand-x passes for stand-x and fails for stand-y.
  const Case cases[] = {
      {"synonym of the list's label", nullptr, false, "Tavrin-TEST", true},
      {"other network", nullptr, false, "main", false},
      {"label outside the table", nullptr, false, "stand-x", false},
      {"mainnet list against main", [](auto& s) { s.list.chain_id = "mainnet"; }, true, "main",
       true},
      {"unknown label, byte-equal", [](auto& s) { s.list.chain_id = "stand-x"; }, true, "stand-x",
       true},
      {"unknown label, another", [](auto& s) { s.list.chain_id = "stand-x"; }, true, "stand-y",
       false},
      {"endpoint without placement", [](auto& s) { s.list.endpoints[1].placement_id = {}; }, true,
       "testnet", false},
      {"no endpoints", [](auto& s) { s.list.endpoints.clear(); }, true, "testnet", false},
      {"changed version", [](auto& s) { s.list.version = 8; }, false, "testnet", false},
      {"short signature", [](auto& s) { s.sig.pop_back(); }, false, "testnet", false},
  };
  for (const auto& c : cases) {
    auto signed_list = v1_list();
    if (c.change) c.change(signed_list);
    if (c.resigned) resign(signed_list);
    EXPECT_EQ(signed_list.verified_endpoints(kRoot, c.expected).has_value(), c.verifies) << c.name;
  }
  EXPECT_FALSE(v1_list().verified_endpoints(hex(kEpochPublic), "testnet"));
}

TEST(SignedRelayListV2, BytesSignaturesAndJsonMatchAnIndependentSigner) {
  auto signed_list = v2_list();
  EXPECT_EQ(base::to_hex(signed_list.delegation.canonical_bytes()), kDelegationCanonical);
  EXPECT_EQ(base::to_hex(signed_list.delegation_sig), kDelegationSig);
  EXPECT_EQ(base::to_hex(signed_list.list_canonical()),
            std::string(kListCanonical) + kV2ListCanonicalTail);
  EXPECT_EQ(base::to_hex(signed_list.list_sig), kV2ListSig);
  EXPECT_EQ(wire_json::to_json(signed_list), kV2Json);
  EXPECT_TRUE(signed_list.delegation_signed_by(kRoot));
  // The key that signs the list is not accepted as the signer of its own delegation, so the two
  // roles stay apart.
  EXPECT_FALSE(signed_list.delegation_signed_by(hex(kEpochPublic)));
  EXPECT_TRUE(signed_list.list_signed_by_epoch_key());
  // "ttav-closed" on the delegation agrees with "testnet"; the disabled "r9" names no endpoint.
  EXPECT_EQ(labels(signed_list.verify(kRoot, "testnet", kNotBefore, 42)),
            (std::vector<std::string>{"r1", "r2"}));
}

TEST(SignedRelayListV2, WindowIsInclusiveAtBothEnds) {
  auto signed_list = v2_list();
  struct Case {
    int64_t not_after;
    int64_t now;
    ListWindow window;
  };
  // The window opens at not_before and closes at the smaller of expires_at and not_after, with
  // both of these seconds included. In the last two cases not_after is 1700049990, below
  // expires_at 1700050000: the time 1700049990 is still Valid and 1700049991 is Expired.
  const Case cases[] = {
      {1700086400, kNotBefore - 1, ListWindow::NotYetValid},
      {1700086400, kNotBefore, ListWindow::Valid},
      {1700086400, kExpiresAt, ListWindow::Valid},  // expires_at is the smaller end
      {1700086400, kExpiresAt + 1, ListWindow::Expired},
      {kExpiresAt - 10, kExpiresAt - 10, ListWindow::Valid},  // now not_after is
      {kExpiresAt - 10, kExpiresAt - 9, ListWindow::Expired},
  };
  for (const auto& c : cases) {
    // One list serves all cases, as not_after is the only field changed and each case sets it
    // anew. It is part of the delegation's signed bytes, so without resign verify would refuse for
    // the signature and the window would go untested.
    signed_list.delegation.not_after = c.not_after;
    resign(signed_list);
    EXPECT_EQ(signed_list.window_at(c.now), c.window) << c.not_after << " " << c.now;
    // Floor 0 lets epoch 42 through, so the time alone decides, and verify must agree with
    // window_at both when it accepts and when it refuses.
    EXPECT_EQ(signed_list.verify(kRoot, "testnet", c.now, 0).has_value(),
              c.window == ListWindow::Valid)
        << c.not_after << " " << c.now;
  }
}

TEST(SignedRelayListV2, ValidUntilAndServesNobody) {
  auto signed_list = v2_list();
  EXPECT_EQ(signed_list.valid_until(), kExpiresAt);
  // The delegation is not signed again, because valid_until reads the two end times without
  // looking at signatures. The smaller one changes from expires_at, 1700050000, to not_after,
  // 1700049990.
  signed_list.delegation.not_after = kExpiresAt - 10;
  EXPECT_EQ(signed_list.valid_until(), kExpiresAt - 10);

  struct Case {
    std::vector<std::string> disabled;
    bool no_endpoints;
    bool serves_nobody;
  };
  // Disabled labels are matched against the endpoints, not counted: two labels that the list lacks
  // leave both relays serving, while r2 and r1, given in the reverse of the list's order, leave
  // none. A list without endpoints serves nobody even with nothing disabled.
  const Case cases[] = {
      {{}, false, false},
      {{"r1"}, false, false},
      {{"r9", "elsewhere"}, false, false},  // labels the list does not have
      {{"r2", "r1"}, false, true},
      {{}, true, true},
  };
  for (const auto& c : cases) {
    auto list = v2_list();
    list.disabled_relays = c.disabled;
    if (c.no_endpoints) list.list.endpoints.clear();
    EXPECT_EQ(list.serves_nobody(), c.serves_nobody) << c.disabled.size() << c.no_endpoints;
  }
}

TEST(SignedRelayListV2, VerifyRefusesEachFault) {
  struct Case {
    const char* name;
    std::function<void(SignedRelayListV2&)> change;
    bool resigned;
    // The lowest epoch the caller accepts. 42 is the epoch of the good list, which verifies with
    // this floor, so the bound is inclusive and refuses only where a case raises it.
    uint64_t floor = 42;
    const char* expected = "testnet";
  };
  // The list and its delegation each carry a network label and an epoch, and the cases change one
  // side at a time. Where the epochs differ, the list says 43 and the delegation 42, and floor 0
  // keeps the epoch bound from deciding.
  const Case cases[] = {
      {"list of another network", [](auto& s) { s.list.chain_id = "main"; }, true},
      {"delegation of another network", [](auto& s) { s.delegation.chain_id = "devnet"; }, true},
      {"label outside the table", nullptr, false, 42, "stand-x"},
      {"epochs differ", [](auto& s) { s.epoch = 43; }, true, 0},
      {"epoch below the floor", nullptr, false, 43},
      {"delegation not by the root", [](auto& s) { s.delegation_sig[0] ^= 1; }, false},
      {"short delegation signature", [](auto& s) { s.delegation_sig.pop_back(); }, false},
      {"list signature broken", [](auto& s) { s.list_sig[63] ^= 0x40; }, false},
      {"short list signature", [](auto& s) { s.list_sig.pop_back(); }, false},
      {"disabled list changed", [](auto& s) { s.disabled_relays.clear(); }, false},
      {"list signed by the root",
       [](auto& s) {
         // Signs the right bytes under the right constant but with the root key: a list signature
         // counts only from the delegated epoch key. The case is not signed again, as resign would
         // replace this signature with the epoch key's.
         s.list_sig = messenger_registration::sign_bytes(filled_key(1), signatures::kRelayListV2,
                                                         s.list_canonical());
       },
       false},
      {"epoch key of 31 bytes", [](auto& s) { s.delegation.epoch_pubkey.pop_back(); }, true},
      {"endpoint without placement", [](auto& s) { s.list.endpoints[0].placement_id = {}; }, true},
      {"plain http to another host",
       [](auto& s) { s.list.endpoints[0].https = "http://r1.example"; }, true},
      {"every endpoint disabled",
       [](auto& s) {
         // When no endpoint is left the caller gets no value, not an empty vector.
         s.disabled_relays = {"r2", "r1"};
       },
       true},
  };
  for (const auto& c : cases) {
    auto signed_list = v2_list();
    if (c.change) c.change(signed_list);
    if (c.resigned) resign(signed_list);
    // The time is not_before, which the window includes, so no case here is refused for its time.
    EXPECT_FALSE(signed_list.verify(kRoot, c.expected, kNotBefore, c.floor)) << c.name;
  }
  auto one_disabled = v2_list();
  // With r2 left the list verifies, and the disabled endpoint is dropped from the result. Disabled
  // labels are in the list's signed bytes, hence the new signature.
  one_disabled.disabled_relays = {"r1"};
  resign(one_disabled);
  EXPECT_EQ(labels(one_disabled.verify(kRoot, "testnet", kNotBefore, 42)),
            std::vector<std::string>{"r2"});
}

TEST(RelayList, WellFormedNeedsPlacementsAndSafeBases) {
  struct Case {
    const char* https;
    std::optional<std::string> onion;
    bool well_formed;   // under the rule of every network
    bool any_loopback;  // under a developer network's that takes any loopback address
  };
  // An https base passes by its lower-case prefix alone. AnyLoopback adds plain http to any
  // 127.x.y.z address and to [::1], with or without a port; there the whole host must be an
  // address, so 127.1.2.3.example fails. An empty https passes only beside an onion that is
  // present, and an onion does not excuse a bad https, as "https:/" shows.
  const Case cases[] = {
      {"https://r.example", std::nullopt, true, true},
      {"https://", std::nullopt, true, true},
      {"http://127.0.0.1:8080", std::nullopt, true, true},
      {"http://localhost", std::nullopt, true, true},
      {"http://localhost.evil.example", std::nullopt, true, true},  // prefixes only, by design
      {"http://r.example", std::nullopt, false, false},
      {"http://127.0.0.2", std::nullopt, false, true},
      {"http://127.0.1.7:9000", std::nullopt, false, true},
      {"http://[::1]:8090", std::nullopt, false, true},
      {"http://10.0.0.7:8090", std::nullopt, false, false},
      {"http://127.1.2.3.example", std::nullopt, false, false},
      {"http://0.0.0.0:8090", std::nullopt, false, false},
      {"ftp://127.0.1.7", std::nullopt, false, false},
      {"https:/", "x.onion", false, false},
      {"HTTPS://r.example", std::nullopt, false, false},
      {"", "", true, true},
      {"", "x.onion", true, true},
      {"", std::nullopt, false, false},
  };
  // Nothing installed in this program: the rule of every network holds.
  ASSERT_EQ(relays::plain_bases(), relays::PlainBases::ThisMachine);
  RelayList list = v1_list().list;
  for (const auto& c : cases) {
    // Only the first endpoint changes. The second, an onion without https, passes both rules, so
    // the outcome is the first one's.
    list.endpoints[0].https = c.https;
    list.endpoints[0].onion = c.onion;
    EXPECT_EQ(list.is_well_formed(), c.well_formed) << c.https;
    EXPECT_EQ(!list.check_bases(relays::PlainBases::AnyLoopback), c.any_loopback) << c.https;
  }
  list.endpoints[0].https = "http://127.0.1.7";
  // Without an argument the installed rule applies, here ThisMachine, and an address that
  // AnyLoopback takes is refused. The result is the label of the endpoint at fault; no value means
  // that all bases pass.
  EXPECT_EQ(list.check_bases(), std::optional<std::string>(list.endpoints[0].label));
  list.endpoints.clear();
  EXPECT_FALSE(list.is_well_formed());
}

TEST(RelayList, JsonDefaultsAndRefusals) {
  // Only the label is required. An unknown member is skipped together with what is nested in it.
  // Members left out take empty, null, false or zero values, and to_json writes all of them out
  // again.
  auto endpoint = wire_json::from_json<RelayEndpoint>(R"({"label":"x","extra":{"a":[1]}})");
  ASSERT_TRUE(endpoint.has_value());
  EXPECT_EQ(endpoint->https, "");
  EXPECT_EQ(endpoint->onion, std::nullopt);
  EXPECT_FALSE(endpoint->official);
  EXPECT_EQ(endpoint->placement_id, relays::PlacementId{});
  EXPECT_EQ(wire_json::to_json(*endpoint),
            R"({"label":"x","https":"","onion":null,"bridge":null,"official":false,)"
            R"("operator_id":null,"provider_id":null,"geo":null,"relay_pubkey":[],"tls_spki":[],)"
            R"("placement_id":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]})");

  // Both endpoints lack a placement, as an all-zero id counts as none, and check_placements
  // reports the first. One non-zero byte is enough, even the last of the 32, after which the
  // second endpoint is reported.
  RelayList list{"testnet", 1, {*endpoint, *endpoint}};
  list.endpoints[1].label = "y";
  EXPECT_EQ(list.check_placements(), "x");
  list.endpoints[0].placement_id[31] = 1;
  EXPECT_EQ(list.check_placements(), "y");

  // A null onion and an empty one sign the same bytes.
  RelayList empty_onion = list;
  empty_onion.endpoints[0].onion = "";
  EXPECT_EQ(empty_onion.canonical_bytes(), list.canonical_bytes());

  const char* refused[] = {
      R"({"https":"https://r"})",                 // no label
      R"({"label":"x","label":"y"})",             // duplicate member
      R"({"label":"x","placement_id":[1,2,3]})",  // not 32 bytes
      R"({"label":"x","relay_pubkey":[256]})",    // not a byte
      R"({"label":"x","official":"true"})",       // wrong type
      R"({"label":"x","onion":7})",
  };
  for (const char* text : refused) {
    EXPECT_FALSE(wire_json::from_json<RelayEndpoint>(text).has_value()) << text;
  }
  // 4294967296 is 2^32, one more than 32 bits can hold. It is refused, not wrapped to 0.
  EXPECT_FALSE(wire_json::from_json<RelayList>(R"({"chain_id":"t","version":4294967296,)"
                                               R"("endpoints":[]})")
                   .has_value());
  EXPECT_FALSE(wire_json::from_json<RelayList>(R"({"chain_id":"t","version":1})").has_value());

  // Reading checks types, not meaning: an empty key, empty signatures, negative times and a list
  // without endpoints all parse. disabled_relays may be left out and then reads as empty, unlike
  // endpoints in the text before.
  auto no_disabled = wire_json::from_json<SignedRelayListV2>(
      R"({"list":{"chain_id":"t","version":1,"endpoints":[]},"epoch":1,"expires_at":-5,)"
      R"("delegation":{"epoch_pubkey":[],"epoch":1,"not_before":-9,"not_after":0,)"
      R"("chain_id":"t"},"delegation_sig":[],"list_sig":[]})");
  ASSERT_TRUE(no_disabled.has_value());
  EXPECT_TRUE(no_disabled->disabled_relays.empty());
  // In the expected bytes the empty key still contributes its length, four zero bytes, and -9
  // becomes fffffffffffffff7, which is 2^64 - 9.
  EXPECT_EQ(no_disabled->delegation.not_before, -9);
  // Negative times sign as two's complement.
  EXPECT_EQ(base::to_hex(no_disabled->delegation.canonical_bytes()),
            "00000000"
            "0000000000000001"
            "fffffffffffffff7"
            "0000000000000000"
            "0000000174");
}

constexpr const char* kRelayHex =
    "ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789";

TEST(RosterMemberV2Wire, TrustsOnlyNodeReportedPlacements) {
  using E = relays::RosterMemberError;
  using relays::PlacementSource;
  const std::string relay_lower =
      "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789";
  const std::string placement_01 = "01" + std::string(62, '0');
  struct Case {
    const char* name;
    relays::RosterMemberV2Wire member;
    std::optional<E> error;
  };
  // A relay id that cannot be read is reported by the member's index; the other errors name the id
  // in lower case. A blank placement counts as absent whatever its source says. The source must
  // match node-v1 exactly, case included. When a placement from another source comes without a
  // reason, the message quotes that source, with quotes and backslashes escaped.
  const Case cases[] = {
      {"short relay id",
       {3, std::string(kRelayHex).substr(1), placement_01, "node-v1"},
       E{E::BadRelayId{3}}},
      {"relay id not hex",
       {4, "zz" + std::string(kRelayHex).substr(2), placement_01, "node-v1"},
       E{E::BadRelayId{4}}},
      {"no placement, no reason",
       {0, kRelayHex, std::nullopt, "node-v1"},
       E{E::PlacementUnavailable{relay_lower, "причина шлюзом не названа"}}},
      {"blank placement, a reason, any source",
       {0, " " + std::string(kRelayHex), " \t", "gateway-derived-v1", "node lags"},
       E{E::PlacementUnavailable{" " + relay_lower, "node lags"}}},
      {"placement not hex",
       {0, kRelayHex, "0x" + std::string(62, '1'), "node-v1"},
       E{E::BadPlacementId{relay_lower}}},
      {"placement of 62 digits",
       {0, kRelayHex, std::string(62, '1'), "node-v1"},
       E{E::BadPlacementId{relay_lower}}},
      {"derived by the gateway",
       {0, kRelayHex, placement_01, "gateway-derived-v1", "", "node offline"},
       E{E::PlacementDerived{relay_lower, "node offline", PlacementSource::GatewayDerivedV1}}},
      {"source in another case",
       {0, kRelayHex, placement_01, "Node-v1"},
       E{E::PlacementDerived{relay_lower, R"(placement_source = "Node-v1")",
                             PlacementSource::Other}}},
      {"source with quotes",
       {0, kRelayHex, placement_01, R"(a"b\)"},
       E{E::PlacementDerived{relay_lower, R"(placement_source = "a\"b\\")",
                             PlacementSource::Other}}},
      {"no source",
       {0, kRelayHex, placement_01, ""},
       E{E::PlacementDerived{relay_lower, R"(placement_source = "")", PlacementSource::Other}}},
  };
  for (const auto& c : cases) {
    auto result = c.member.check();
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), *c.error) << c.name;
  }

  // White space around the ids is ignored on success, whereas the PlacementUnavailable case above
  // keeps the relay id's leading blank in its text.
  relays::RosterMemberV2Wire good{9, " " + std::string(kRelayHex) + "\n", " " + placement_01,
                                  "node-v1"};
  auto placed = good.check();
  ASSERT_TRUE(placed.has_value());
  EXPECT_EQ(placed->index, 9u);
  EXPECT_EQ(base::to_hex(placed->relay_id), relay_lower);
  // The placement text starts with 01, but the byte set is the last one: check reverses the 32
  // bytes of the placement. The relay id keeps its order, as its hex shows.
  relays::PlacementId last_one{};
  last_one[31] = 1;
  EXPECT_EQ(placed->placement_id, last_one);
  EXPECT_EQ(placed->source, PlacementSource::NodeV1);
}

TEST(RosterMemberV2Wire, ReadsItsMembersFromTheRosterMemberObject) {
  // The member is read out of a larger object, so stake is skipped. The relay id "ab" parses
  // although it is far too short, because its length is left to check. index has no default, so a
  // text without it is refused.
  auto member = wire_json::from_json<relays::RosterMemberV2Wire>(
      R"({"index":2,"relay_id":"ab","placement_id":null,"stake":{"amount_sat":"5"}})");
  ASSERT_TRUE(member.has_value());
  EXPECT_EQ(member->index, 2u);
  EXPECT_EQ(member->placement_id, std::nullopt);
  EXPECT_EQ(member->placement_source, "");
  EXPECT_FALSE(wire_json::from_json<relays::RosterMemberV2Wire>(R"({"relay_id":"ab"})"));
}

// The tag of a list's bytes is their SHA-256 in quotes (the FIPS 180-2 value of "abc"), and a
// client's If-None-Match names it among others, weakly or by "*".
TEST(RelayListTag, IsTheQuotedDigestAndIsNamedInAList) {
  const std::string tag = relays::relay_list_tag(base::as_bytes("abc"));
  EXPECT_EQ(tag, "\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\"");
  // Blanks and tabs around an entry are ignored. The quotes belong to the tag, so the tag without
  // its opening quote does not match, and an empty header names nothing.
  struct Case {
    std::string if_none_match;
    bool named;
  } cases[] = {
      {tag, true},      {" \"x\" ,\t" + tag + " ", true}, {"W/" + tag, true}, {"*", true},
      {"\"x\"", false}, {tag.substr(1), false},           {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(relays::names_tag(c.if_none_match, tag), c.named) << c.if_none_match;
}

}  // namespace
