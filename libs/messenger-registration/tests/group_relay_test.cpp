/*
 * Pins a signed relay descriptor and the token-issue signature to fixed answers from an
 * independent Ed25519 signer. One admin key signs in both halves, so the constants hold only while
 * its seed and the sample fields stay as they are. The signature tests first obtain a valid value,
 * then change one part and expect verification to fail. The JSON and primary-endpoint tests check
 * how the same descriptor is stored and read, apart from signing.
 */
#include "messenger_registration/group_relay.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "base/testing/byte_fixtures.h"
#include "core_crypto/testing/fixed_keys.h"
#include "messenger_registration/token_issue.h"

namespace {

using messenger_registration::group_relay::GroupRelayDescriptor;

// Key, canonical bytes and signatures from Python's cryptography (Ed25519 seed 32 x 0x07).
constexpr const char* kAdminPublic =
    "ea4a6c63e29c520abef5507b132ec5f9954776aebebe7b92421eea691446d22c";
// Each variable field follows a 4-byte big-endian length: 00000002 then 6731 for "g1", 00000020
// then the admin key, 00000002 then 0909. The endpoints start with their count, 00000001, before
// the 0x11 bytes of the URL, and the version closes the text as 8 bytes.
constexpr const char* kCanonicalGroupDescriptor =
    "00000002673100000020ea4a6c63e29c520abef5507b132ec5f9954776aebebe7b92421eea691446d22c000000"
    "020909000000010000001168747470733a2f2f722e6578616d706c650000000000000005";
constexpr const char* kAdminSig =
    "828d03f3c06ba4e4fd916d35874ea7b0553096c4ca4c653ac1fd63f26950a0a8603e39e09395a77ce36a262be0"
    "5828f3b6f9d9f0fb338db55d6759f67775f709";
constexpr const char* kTokenIssueSig =
    "f5fbb7e20ee6bcd5fbcf5d655d643722703dcfbc13b44d86c60a880ffdc0a75bfbe805037c27856c9bb56aa37c"
    "52ca3e8447d213f07b45a80bc50aa3c1d94d04";

core_crypto::signatures::KeyPair admin_key() { return core_crypto::testing::filled_key(0x07); }

using base::testing::hex;

GroupRelayDescriptor known_group_descriptor() {
  return GroupRelayDescriptor::create(admin_key(), "g1", {9, 9}, {"https://r.example"}, 5);
}

TEST(GroupRelayDescriptor, CanonicalBytesAndSignatureMatchAnIndependentSigner) {
  auto descriptor = known_group_descriptor();
  EXPECT_EQ(base::to_hex(descriptor.admin_pubkey), kAdminPublic);
  EXPECT_EQ(base::to_hex(descriptor.canonical_bytes()), kCanonicalGroupDescriptor);
  EXPECT_EQ(base::to_hex(descriptor.admin_sig), kAdminSig);
  EXPECT_TRUE(descriptor.verify());
}

TEST(GroupRelayDescriptor, VerifyRefusesEveryBrokenPart) {
  struct Case {
    const char* name;
    void (*spoil)(GroupRelayDescriptor&);
  };
  // The last case flips one bit, so the key keeps its 32 bytes and a length check alone would not
  // refuse it. Likewise the changed version and endpoint leave a well-formed descriptor whose old
  // signature no longer fits.
  const Case cases[] = {
      {"empty relay key", [](GroupRelayDescriptor& d) { d.relay_pubkey.clear(); }},
      {"short admin key", [](GroupRelayDescriptor& d) { d.admin_pubkey.pop_back(); }},
      {"short signature", [](GroupRelayDescriptor& d) { d.admin_sig.pop_back(); }},
      {"changed version", [](GroupRelayDescriptor& d) { d.version = 6; }},
      {"changed endpoint", [](GroupRelayDescriptor& d) { d.endpoints[0] += "/"; }},
      {"other admin key", [](GroupRelayDescriptor& d) { d.admin_pubkey[0] ^= 1; }},
  };
  for (const auto& c : cases) {
    auto descriptor = known_group_descriptor();
    c.spoil(descriptor);
    EXPECT_FALSE(descriptor.verify()) << c.name;
  }
}

TEST(GroupRelayDescriptor, JsonKeepsFieldOrderAndNeedsEveryField) {
  auto descriptor = known_group_descriptor();
  auto text = wire_json::to_json(descriptor);
  // 22 characters reach just into the second key, which pins group_id first and admin_pubkey next.
  EXPECT_EQ(text.substr(0, 22), R"({"group_id":"g1","admi)");
  EXPECT_EQ(wire_json::from_json<GroupRelayDescriptor>(text).value(), descriptor);
  // This text has five of the fields and lacks admin_sig.
  EXPECT_FALSE(
      wire_json::from_json<GroupRelayDescriptor>(
          R"({"group_id":"g1","admin_pubkey":[],"relay_pubkey":[],"endpoints":[],"version":1})")
          .has_value());
}

TEST(GroupRelayDescriptor, PrimaryEndpointIsTheFirstNonBlankAsStored) {
  struct Case {
    std::vector<std::string> endpoints;
    std::optional<std::string> primary;
  };
  // Blank includes Unicode spaces: the second row opens with a tab, U+00A0 and U+3000. The chosen
  // endpoint comes back with its own surrounding spaces and newline, not trimmed.
  const Case cases[] = {
      {{"", "   ", "https://r3.example"}, "https://r3.example"},
      {{"\t\xC2\xA0\xE3\x80\x80", "  https://r.example \n", "https://later"},
       "  https://r.example \n"},
      {{"", " ", "\n"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    GroupRelayDescriptor d;
    d.endpoints = c.endpoints;
    EXPECT_EQ(d.primary_endpoint(), c.primary);
  }
}

TEST(GroupRelayDescriptor, EndpointOrderIsSigned) {
  auto descriptor =
      GroupRelayDescriptor::create(admin_key(), "g1", {9}, {"https://a", "https://b"}, 1);
  // The copy keeps the signature made for the first order.
  auto swapped = descriptor;
  std::swap(swapped.endpoints[0], swapped.endpoints[1]);
  EXPECT_NE(swapped.canonical_bytes(), descriptor.canonical_bytes());
  EXPECT_FALSE(swapped.verify());
}

TEST(TokenIssueStatement, SignatureMatchesAnIndependentSignerAndBindsTheMessage) {
  auto blinded = base::as_bytes("blinded");
  auto sig = messenger_registration::record::sign_token_issue(admin_key(), blinded);
  EXPECT_EQ(base::to_hex(sig), kTokenIssueSig);
  auto key = hex(kAdminPublic);
  EXPECT_TRUE(messenger_registration::record::verify_token_issue(key, blinded, sig));
  EXPECT_FALSE(
      messenger_registration::record::verify_token_issue(key, base::as_bytes("other"), sig));
  // One byte short of a 64-byte signature, and below of a 32-byte key: both must give false.
  base::Bytes short_sig(sig.begin(), sig.end() - 1);
  EXPECT_FALSE(messenger_registration::record::verify_token_issue(key, blinded, short_sig));
  base::Bytes short_key(key.begin(), key.end() - 1);
  EXPECT_FALSE(messenger_registration::record::verify_token_issue(short_key, blinded, sig));
}

}  // namespace
