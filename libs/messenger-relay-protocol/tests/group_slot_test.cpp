// Group slot message: canonical bytes, the owner signature and the hex form of its byte members.
#include "messenger_relay_protocol/group_slot.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "base/encoding.h"
#include "core_crypto/testing/fixed_keys.h"

namespace {

using messenger_relay_protocol::group_slot::GroupSlotMessageV2;
using wire_json::from_json;
using wire_json::to_json;

GroupSlotMessageV2 example() { return {2, "ab", 1, {0x01, 0x02}, base::Bytes(64, 0xAB)}; }

TEST(RelayProtocolGroupSlot, CanonicalBytesOfTheExample) {
  auto bytes = example().canonical_bytes();
  EXPECT_EQ(bytes.size(), 22u);
  EXPECT_EQ(base::to_hex(bytes),
            "0002"
            "00000002"
            "6162"
            "0000000000000001"
            "00000002"
            "0102");
}

TEST(RelayProtocolGroupSlot, CanonicalBytesCoverEverythingButTheSignature) {
  const auto base_bytes = example().canonical_bytes();
  const std::function<void(GroupSlotMessageV2&)> changes[] = {
      [](auto& m) { m.v = 3; },
      [](auto& m) { m.slot_id = "ac"; },
      [](auto& m) { m.seq = 2; },
      [](auto& m) { m.descriptor.push_back(0); },
  };
  for (const auto& change : changes) {
    auto m = example();
    change(m);
    EXPECT_NE(m.canonical_bytes(), base_bytes);
  }
  auto m = example();
  m.sig_owner = base::Bytes(64, 0);
  EXPECT_EQ(m.canonical_bytes(), base_bytes);
}

// Frozen from an independent Ed25519 (Python's cryptography) over
// "tavrin-msg:v1:registration" | 0x01 | 0x1E | the example's canonical bytes, seed 00 01 … 1f.
constexpr const char* kOwnerPublicKey =
    "03a107bff3ce10be1d70dd18e74bc09967e4d6309ba50d5f1ddc8664125531b8";
constexpr const char* kExampleSignature =
    "658634dddc13f324a49064a29d6a6b459e7b8bc1ff4604f7752650692d296c54"
    "425ed46823a1102e0b3a49274b9225a4d36bcfae770ae3612b65d076163e1303";

TEST(RelayProtocolGroupSlot, SignsAndVerifiesOverTheCanonicalBytes) {
  auto owner = core_crypto::testing::counting_key();
  EXPECT_EQ(base::to_hex(owner.public_key_bytes()), kOwnerPublicKey);
  auto m = example();
  m.sign(owner);
  EXPECT_EQ(base::to_hex(m.sig_owner), kExampleSignature);
  EXPECT_TRUE(m.verify(owner.public_key()).has_value());

  auto stranger = core_crypto::testing::filled_key(9);
  EXPECT_FALSE(m.verify(stranger.public_key()).has_value());

  const std::function<void(GroupSlotMessageV2&)> tampering[] = {
      [](auto& t) { t.seq = 2; },
      [](auto& t) { t.descriptor[0] ^= 1; },
      [](auto& t) { t.sig_owner[10] ^= 1; },
      [](auto& t) { t.sig_owner.pop_back(); },
      [](auto& t) { t.sig_owner.clear(); },
  };
  for (const auto& tamper : tampering) {
    auto t = m;
    tamper(t);
    auto verdict = t.verify(owner.public_key());
    ASSERT_FALSE(verdict.has_value());
    EXPECT_EQ(verdict.error(), core_crypto::signatures::SignatureError::InvalidSignature);
  }
}

TEST(RelayProtocolGroupSlot, JsonWithHexMembers) {
  auto m = example();
  m.descriptor = {0x0A, 0xFF};
  m.sig_owner = {0xBE, 0xEF};
  std::string text = to_json(m);
  EXPECT_EQ(text, R"({"v":2,"slot_id":"ab","seq":1,"descriptor":"0aff","sig_owner":"beef"})");
  EXPECT_EQ(from_json<GroupSlotMessageV2>(text).value(), m);

  struct Case {
    const char* descriptor;
    bool ok;
    base::Bytes bytes;
  };
  const Case cases[] = {
      {"", true, {}},     {"0A", true, {0x0A}}, {"0a", true, {0x0A}}, {"aBcD", true, {0xAB, 0xCD}},
      {"abc", false, {}}, {"zz", false, {}},    {"0x0a", false, {}}};
  for (const auto& c : cases) {
    auto read = from_json<GroupSlotMessageV2>(
        std::string(R"({"v":2,"slot_id":"s","seq":0,"descriptor":")") + c.descriptor +
        R"(","sig_owner":""})");
    ASSERT_EQ(read.has_value(), c.ok) << c.descriptor;
    if (c.ok) {
      EXPECT_EQ(read->descriptor, c.bytes);
    } else {
      EXPECT_EQ(read.error().path, "descriptor");
    }
  }
  auto odd = from_json<GroupSlotMessageV2>(
      R"({"v":2,"slot_id":"s","seq":0,"descriptor":"","sig_owner":"abc"})");
  EXPECT_EQ(odd.error().detail, "hex length is odd");
  EXPECT_FALSE(from_json<GroupSlotMessageV2>(
                   R"({"v":2,"slot_id":"s","seq":0,"descriptor":[1],"sig_owner":""})")
                   .has_value());
}

}  // namespace
