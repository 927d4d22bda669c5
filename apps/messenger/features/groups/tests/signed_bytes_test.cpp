// Signed bytes of group payloads against signatures and texts frozen from an independent
// Ed25519 implementation: what this code signs matches them byte for byte, and what it
// verifies is rebuilt from the parsed record whatever the received text's key order,
// whitespace or extra keys.
#include "messenger_app/groups/signed_bytes.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/encoding.h"
#include "messenger_app/groups/group_state.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_store/device_keys.h"
#include "olm/account.h"
#include "signed_payload_vectors.h"

namespace messenger_app::groups {
namespace {

using messenger_app::testing::TempDir;
using messenger_crypto::DeviceIdentity;
using messenger_crypto::verify_identity_signature;

// The device of the frozen vectors: its Olm account drawn from fixed bytes (the Ed25519 seed
// first, then the Curve25519 secret).
DeviceIdentity vector_device() {
  // One fill writes a single value across the whole requested span, and the counter moves on
  // between requests. The first request therefore gets 0x40 in each byte and the second 0x41, so
  // the frozen keys depend on the order and number of the draws made by the account.
  uint8_t next = 0x40;
  olm::Account account = olm::Account::create(
      [&](std::span<uint8_t> out) { std::fill(out.begin(), out.end(), next++); });
  return MUST(DeviceIdentity::deserialize(account.pickle().view()));
}

// Tests need only that its keys differ from those of vector_device, to stand for a foreign signer.
DeviceIdentity other_device() { return DeviceIdentity::create(); }

// Consecutive byte values from `first`, wrapping past 0xff to 0. byte_run(0xa0) gives 160, 161 and
// so on up to 191, the generation array of vectors::kMessage.
Generation byte_run(uint8_t first) {
  Generation out;
  for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(first + i);
  return out;
}

// The tag goes straight before the JSON with no separator, the form that the signing functions
// return and the parsers take.
base::Bytes tagged(std::string_view tag, std::string_view json) {
  base::Bytes out = base::to_bytes(tag);
  base::append(out, base::as_bytes(json));
  return out;
}

// The key is taken from the message itself, so this shows that the fields agree with the named
// signer, not that the signer belongs to the group.
bool message_verifies(const GroupMsg& message) {
  return verify_identity_signature(message.signer, v2::signed_bytes(message), message.signature)
      .has_value();
}

// A distribution has its verifying key inside the binding, so replacing the binding's identity
// changes the key that the signature is checked with.
bool distribution_verifies(const GroupDist& distribution) {
  return verify_identity_signature(distribution.binding.identity.ed25519_b64,
                                   v2::distribution_bytes(distribution).view(),
                                   distribution.signature)
      .has_value();
}

bool control_verifies(const GroupCtrl& control) {
  return verify_identity_signature(control.controller, v2::control_bytes(control),
                                   control.signature)
      .has_value();
}

// When this fails, look at the key derivation first: the tests that compare signatures cannot pass
// with another key.
TEST(GroupSignedBytes, VectorDeviceIsTheOneThatSignedTheVectors) {
  auto key = vector_device().public_key();
  EXPECT_EQ(key.ed25519_b64, vectors::kDeviceEd25519);
  EXPECT_EQ(key.curve25519_b64, vectors::kDeviceCurve25519);
}

TEST(GroupSignedBytes, MessagePayloadMatchesTheIndependentSigner) {
  // Thirty bytes, 0 to 29, fill ten base64 groups exactly, so the expected "ct" text has 40
  // characters and needs no padding.
  base::Bytes ct(30);
  for (size_t i = 0; i < ct.size(); ++i) ct[i] = uint8_t(i);
  base::Bytes built =
      signed_group_message_payload("grp-1", "мб-алиса", 7, ct, vector_device(), byte_run(0xa0));
  // Whole texts can be compared, signature included, because Ed25519 is deterministic: the same
  // key and the same bytes give the same signature.
  EXPECT_EQ(base::as_text(built), base::as_text(tagged(kMessageTag, vectors::kMessage)));
}

TEST(GroupSignedBytes, MessageBytesFollowTheirLayout) {
  // Expected order: a two-byte version, then group id, sender mailbox, signer and generation, a
  // four-byte index, and the ciphertext. Numbers are big-endian, and each variable field, as well
  // as the generation, follows an eight-byte length. The lengths keep neighbouring fields apart:
  // "ab" then "c" cannot give the same bytes as "a" then "bc". The signature is not among the
  // bytes.
  GroupMsg message;
  // Unequal bytes here and in the index make a swapped byte order visible.
  message.version = 0x0102;
  message.signer = "k";
  message.generation.fill(0xee);
  message.index = 0x0a0b0c0d;
  message.ct = {0xff};
  // An empty group id is a zero length and no bytes.
  EXPECT_EQ(base::to_hex(v2::signed_bytes(message)),
            base::to_hex(base::as_bytes(v2::kMessageLabel)) + "0102" + "0000000000000000" +
                "0000000000000000" + "00000000000000016b" + "0000000000000020" +
                std::string(64, 'e') + "0a0b0c0d" + "0000000000000001ff");
}

TEST(GroupSignedBytes, ReceivedMessagesVerifyWhateverTheirTextForm) {
  // The five texts carry one and the same signature, which can hold for all of them because it
  // covers the field layout and not the JSON.
  const std::string_view texts[] = {vectors::kMessage, vectors::kMessageReordered,
                                    vectors::kMessageSpaced, vectors::kMessageExtraKeys,
                                    vectors::kMessagePaddedSignature};
  for (std::string_view text : texts) {
    SCOPED_TRACE(std::string(text.substr(0, 40)));
    auto message = parse_group_message(tagged(kMessageTag, text));
    ASSERT_TRUE(message);
    EXPECT_TRUE(message_verifies(*message));
  }
}

TEST(GroupSignedBytes, ChangingAnySignedMessageFieldBreaksTheSignature) {
  auto parsed = parse_group_message(tagged(kMessageTag, vectors::kMessage));
  // The unchanged message has to verify first; otherwise the refusals below would prove nothing.
  ASSERT_TRUE(parsed && message_verifies(*parsed));
  const GroupMsg received = *parsed;
  // Kept in a local because the signer change captures it by reference and runs later, in the
  // loop.
  const std::string other_signer = other_device().public_key().ed25519_b64;
  // Each entry alters one field. The signature change swaps one base64 letter for another, here
  // 'Z' for 'A', so the text keeps its length and alphabet and the refusal comes from the
  // signature check, not from decoding.
  const std::pair<const char*, std::function<void(GroupMsg&)>> changes[] = {
      {"version", [](GroupMsg& m) { m.version = 3; }},
      {"group_id", [](GroupMsg& m) { m.group_id += "x"; }},
      {"sender_mailbox", [](GroupMsg& m) { m.sender_mailbox = "mb-bob"; }},
      {"signer", [&](GroupMsg& m) { m.signer = other_signer; }},
      {"generation", [](GroupMsg& m) { m.generation[31] ^= 1; }},
      {"index", [](GroupMsg& m) { m.index += 1; }},
      {"ct", [](GroupMsg& m) { m.ct.back() ^= 1; }},
      {"signature", [](GroupMsg& m) { m.signature[5] = m.signature[5] == 'A' ? 'B' : 'A'; }},
  };
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    // A fresh copy for each entry, so that no refusal is owed to an earlier change.
    GroupMsg changed = received;
    change(changed);
    EXPECT_FALSE(message_verifies(changed));
  }
}

TEST(GroupSignedBytes, DistributionMatchesTheIndependentSignerAndVerifiesReordered) {
  base::Secret<32> chain_key;
  // Gives 0x10 to 0x2f, the numbers 16 to 47 in the frozen chain_key array; the generation byte
  // 0x55 below appears there as 85.
  for (size_t i = 0; i < 32; ++i) chain_key.span()[i] = uint8_t(0x10 + i);
  DeviceIdentity device = vector_device();
  v2::ChainBinding binding{Generation{}, device.public_key()};
  binding.generation.fill(0x55);
  base::SecretBytes built =
      signed_group_distribution_plaintext("grp-1", "mb-alice", chain_key, 3, binding, device);
  EXPECT_EQ(base::as_text(built.view()),
            base::as_text(tagged(kDistributionTag, vectors::kDistribution)));

  for (std::string_view text : {vectors::kDistribution, vectors::kDistributionReordered}) {
    auto distribution = parse_group_distribution(tagged(kDistributionTag, text));
    ASSERT_TRUE(distribution);
    EXPECT_TRUE(distribution_verifies(*distribution));
    // Another device's binding names another verifying key.
    GroupDist rebound = distribution->clone();
    rebound.binding.identity = other_device().public_key();
    EXPECT_FALSE(distribution_verifies(rebound));
    // The binding and its key stay as they were, so this refusal shows that the iteration is among
    // the signed bytes.
    GroupDist stepped = distribution->clone();
    stepped.iteration += 1;
    EXPECT_FALSE(distribution_verifies(stepped));
  }
}

class GroupSignControl : public ::testing::Test {
 protected:
  // sign_control is given no key, only the database, so the vector device must be stored in the
  // primary slot before a test signs.
  void SetUp() override {
    DeviceIdentity device = vector_device();
    ASSERT_TRUE(messenger_store::put_crypto_identity(
        db_, messaging::kPrimarySlot, base::as_bytes("{}"), device.serialize().view(), 1));
  }

  // The control of the frozen vectors, as the owner's device builds it.
  static GroupCtrl vector_control() {
    GroupCtrl control;
    control.controller = std::string(vectors::kDeviceEd25519);
    // Keys go in out of order on purpose: the signed text lists "Mb-upper", "mb-alice", "mb-bob",
    // which is byte order, as 'M' (0x4d) sorts before 'm' (0x6d). The 43 letters have the length
    // of 32 bytes in unpadded base64.
    control.author_keys["mb-bob"] = {{std::string(43, 'B'), std::string(43, 'C')}};
    // An author with no keys still appears in the signed text, as an empty array.
    control.author_keys["Mb-upper"] = {};
    control.author_keys["mb-alice"] = {
        {std::string(vectors::kDeviceEd25519), std::string(vectors::kDeviceCurve25519)}};
    control.group_id = "g\"1";
    control.name = std::string(vectors::kControlName);
    control.owner_id = "alice";
    control.members = {{"alice", "mb-alice", "owner"}, {"bob", "mb-bob", "member"}};
    // 2^40 + 5 = 1099511627781 does not fit 32 bits, so a narrowed epoch would change the text.
    control.epoch = (uint64_t(1) << 40) + 5;
    return control;
  }

  // Must be declared before db_, which is opened from it; members are destroyed in reverse, so the
  // database goes before its directory.
  TempDir dir_;
  messenger_store::EncryptedDb db_ = messenger_app::testing::scratch_db(dir_);
};

TEST_F(GroupSignControl, SignsTheEscapedTextAsTheIndependentSignerDoes) {
  GroupCtrl control = vector_control();
  // Compares the input of the signature before the signature itself, so a difference in escaping
  // or key order shows as readable text.
  EXPECT_EQ(base::as_text(v2::control_bytes(control)),
            std::string(v2::kSnapshotLabel) + std::string(vectors::kControlUnsigned));
  ASSERT_TRUE(v2::sign_control(db_, control));
  EXPECT_EQ(control.signature, vectors::kControlSignature);
  // A signature already in place is not signed over: signing again gives the same one.
  EXPECT_EQ(v2::control_bytes(control), v2::control_bytes(vector_control()));
  ASSERT_TRUE(v2::sign_control(db_, control));
  EXPECT_EQ(control.signature, vectors::kControlSignature);
}

TEST_F(GroupSignControl, ReceivedSnapshotVerifiesReorderedAndNotOnceChanged) {
  // A snapshot is read as bare JSON, without the tag that messages and distributions have.
  auto received = read_record<GroupCtrl>(base::as_bytes(vectors::kControlReordered));
  ASSERT_TRUE(received);
  EXPECT_TRUE(control_verifies(*received));
  // These include the smallest differences: a trailing space in the name, and the removal of an
  // author whose key list is empty. Both must still count as changes.
  const std::pair<const char*, std::function<void(GroupCtrl&)>> changes[] = {
      {"name", [](GroupCtrl& c) { c.name += " "; }},
      {"proposal", [](GroupCtrl& c) { c.proposal = true; }},
      {"author keys", [](GroupCtrl& c) { c.author_keys.erase("Mb-upper"); }},
      {"members", [](GroupCtrl& c) { c.members[1].role = "admin"; }},
      {"epoch", [](GroupCtrl& c) { c.epoch += 1; }},
  };
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    GroupCtrl changed = *received;
    change(changed);
    EXPECT_FALSE(control_verifies(changed));
  }
}

TEST_F(GroupSignControl, AnotherControllerIsRefusedAndTheControlLeftAsItWas) {
  GroupCtrl control = vector_control();
  control.controller = other_device().public_key().ed25519_b64;
  // A recognisable old value: had the refusal come after the signature was cleared or replaced,
  // the comparison with `before` would show it.
  control.signature = "earlier";
  const GroupCtrl before = control;
  auto signed_control = v2::sign_control(db_, control);
  ASSERT_FALSE(signed_control);
  EXPECT_EQ(signed_control.error(),
            messaging::MessagingError::group_protocol(kNotControllerSignature));
  EXPECT_EQ(control, before);
}

// Stands outside the fixture because SetUp would store an identity. Only the error's kind is
// checked, not its text.
TEST(GroupSignControlWithoutIdentity, NoStoredDeviceIsCrypto) {
  TempDir dir;
  auto db = messenger_app::testing::scratch_db(dir);
  GroupCtrl control;
  auto signed_control = v2::sign_control(db, control);
  ASSERT_FALSE(signed_control);
  EXPECT_EQ(signed_control.error().kind, messaging::MessagingError::Kind::Crypto);
}

}  // namespace
}  // namespace messenger_app::groups
