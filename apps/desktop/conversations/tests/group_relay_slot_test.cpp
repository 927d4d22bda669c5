// The content of a group's relay slot: the relay key of an endpoint against b3sum, and the slot
// message signed over its canonical bytes, checked against bytes and a signature that Python's
// `cryptography` verified (Ed25519 over "tavrin-msg:v1:registration", 0x01, 0x1E and the
// canonical bytes); any changed field breaks the signature. Refusals of set_group_relay that
// come before the upload.
#include "app_lib/conversations/group_relay_slot.h"

#include <gtest/gtest.h>

#include <functional>
#include <span>

#include "base/encoding.h"
#include "core_crypto/digest.h"
#include "core_crypto/signatures.h"
#include "group_profile.h"
#include "messenger_app/face/testing/account_devices.h"
#include "messenger_app/face/testing/group_seeds.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_relay_protocol/group_slot.h"

namespace app_lib {
namespace {

using messenger_relay_protocol::group_slot::GroupSlotMessageV2;

constexpr std::string_view kEndpoint = "https://group-relay.example";

// The account identity of the profile's root (32 bytes 0x33), as the identity root derives it.
constexpr std::string_view kAccountKey =
    "80ff797243224dfac84270a0e3cde622fdade6b1d52b089d4b2c36ae83ea2301";
// Written by Python from the message's JSON fields: v 2 (u16), the length and bytes of slot_id
// "g-frozen", seq 1 (u64), then the descriptor's length (u32) before its bytes; and the SHA-256
// (hashlib) of the whole canonical bytes.
constexpr std::string_view kCanonicalHead = "000200000008672d66726f7a656e00000000000000010000024b";
constexpr std::string_view kCanonicalSha256 =
    "eebce94a863cab7dcad591e29db6bdcf1212e9e836b8a1565c74fdc7ba225552";
// Verified by Python's Ed25519 over "tavrin-msg:v1:registration", 0x01, 0x1E and the canonical
// bytes; Python refused it for each change of the table below.
constexpr std::string_view kSigOwner =
    "b299f31b198509f1b110493674a8b6adcf2b00deb3fa105e585176986068468b7b919f0e3104e745600c832df57a4"
    "9ee356de3ece236becd8b1694295625be02";

TEST(GroupRelayKey, BlakeOfTheEndpointAsGiven) {
  struct Case {
    std::string_view endpoint;
    std::string_view key;  // b3sum of "tavrin-group-relay-key:" and the endpoint
  } cases[] = {
      {"https://relay.example", "9b50111ab6634b3dd5df2d726911c6f914a6ed2d6b7a5ce5a3c248502e340555"},
      {"https://relay.example/",
       "5f5b53a00c44b0f428c708630ec14f45b91509bfe4e27189913e45e15f49b288"},
      {"", "fb53bb27e9a177412e1f38d24c82793b09d464a709fe714543768c8b6e04b0eb"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(base::to_hex(group_relay_pubkey_for(c.endpoint)), c.key) << c.endpoint;
}

class GroupSlot : public testing::GroupProfile {
 protected:
  GroupSlotEnvelope build(std::string_view group_id) {
    return MUST(build_group_slot_envelope_v2(backend().face(), db(), group_id,
                                             group_relay_pubkey_for(kEndpoint),
                                             {std::string(kEndpoint)}));
  }
  core_crypto::signatures::PublicKey account_key() {
    return MUST(messenger_app::face::testing::account_public_key(db()));
  }
  bool verifies(const GroupSlotMessageV2& message) {
    if (message.sig_owner.size() != core_crypto::signatures::kSignatureSize) return false;
    const auto signature = core_crypto::signatures::Signature::from_bytes(
        std::span<const uint8_t, core_crypto::signatures::kSignatureSize>(
            message.sig_owner.data(), message.sig_owner.size()));
    const auto& purpose = core_crypto::signatures::kGroupSlotEnvelopeV2;
    return account_key()
        .verify(base::as_bytes(purpose.label), 1, purpose.purpose, message.canonical_bytes(),
                signature)
        .has_value();
  }
};

TEST_F(GroupSlot, SignedOverTheCanonicalBytes) {
  EXPECT_EQ(base::to_hex(account_key().to_bytes()), kAccountKey);
  const GroupSlotEnvelope envelope = build("g-frozen");
  EXPECT_EQ(envelope.seq, 1u);
  const std::string_view json = base::as_text(envelope.json);
  EXPECT_TRUE(json.starts_with(R"({"v":2,"slot_id":"g-frozen","seq":1,"descriptor":")")) << json;
  const auto message = MUST(wire_json::from_json<GroupSlotMessageV2>(json));
  // The descriptor is the pin's text, byte for byte.
  EXPECT_EQ(base::as_text(message.descriptor),
            messenger_app::face::testing::group_relay_pin(db(), "g-frozen"));
  const base::Bytes canonical = message.canonical_bytes();
  EXPECT_EQ(base::to_hex(canonical).substr(0, kCanonicalHead.size()), kCanonicalHead);
  EXPECT_EQ(base::to_hex(core_crypto::digest::sha256(canonical)), kCanonicalSha256);
  EXPECT_EQ(base::to_hex(message.sig_owner), kSigOwner);
  EXPECT_TRUE(verifies(message));

  struct Change {
    const char* what;
    std::function<void(GroupSlotMessageV2&)> apply;
  } changes[] = {
      {"v", [](auto& m) { m.v = 3; }},
      {"slot_id", [](auto& m) { m.slot_id = "g-frozeN"; }},
      {"seq", [](auto& m) { m.seq = 2; }},
      {"first descriptor byte", [](auto& m) { m.descriptor.front() ^= 1; }},
      {"middle descriptor byte", [](auto& m) { m.descriptor[m.descriptor.size() / 2] ^= 0x80; }},
      {"last descriptor byte", [](auto& m) { m.descriptor.back() ^= 1; }},
      {"descriptor longer", [](auto& m) { m.descriptor.push_back(' '); }},
  };
  for (const auto& change : changes) {
    GroupSlotMessageV2 changed = message;
    change.apply(changed);
    EXPECT_FALSE(verifies(changed)) << change.what;
  }
}

TEST_F(GroupSlot, EachBindingPinsTheNextVersion) {
  EXPECT_EQ(build("g").seq, 1u);
  EXPECT_EQ(build("g").seq, 2u);
  EXPECT_EQ(build("other").seq, 1u);
  EXPECT_EQ(MUST(group_relay(*state, "g")), kEndpoint);
  EXPECT_EQ(MUST(group_relay(*state, "unpinned")), "");
}

TEST_F(GroupSlot, RefusalsBeforeTheUpload) {
  EXPECT_EQ(set_group_relay(*state, "g", " \t").error(), kGroupRelayUrlRequired);
  EXPECT_EQ(MUST(group_relay(*state, "g")), "");
  // Without the profile's relay the new version is pinned all the same.
  EXPECT_EQ(set_group_relay(*state, "g", " https://a.example ").error(), kProfileRelayNotSet);
  EXPECT_EQ(MUST(group_relay(*state, "g")), "https://a.example");
  EXPECT_EQ(build("g").seq, 2u);
  // Without an account identity there is nothing to sign with.
  MUST(messenger_store::delete_blob(store_of(db()), "reg_compartment_root_v2"));
  EXPECT_FALSE(set_group_relay(*state, "g", "https://b.example"));
  EXPECT_EQ(MUST(group_relay(*state, "g")), kEndpoint);

  lock_profile();
  EXPECT_EQ(set_group_relay(*state, "g", "https://c.example").error(), "locked");
  EXPECT_EQ(group_relay(*state, "g").error(), "locked");
}

}  // namespace
}  // namespace app_lib
