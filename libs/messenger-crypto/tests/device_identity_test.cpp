// The device identity: its pickle, identity keys and plain signatures, prekeys, publications and
// their blobs, envelope-key statements and the opening-key field.
#include "messenger_crypto/device_identity.h"

#include <gtest/gtest.h>

#include <set>

#include "base/encoding.h"
#include "fixed_identity.h"
#include "json/codec.h"
#include "messenger_crypto/prekey_bundle.h"

namespace {

using namespace messenger_crypto;
using messenger_crypto_test::fixed_identity;
using messenger_crypto_test::kFixedCurve25519;
using messenger_crypto_test::kFixedEd25519;
using messenger_crypto_test::text_of;

// The envelope key E0..FF and its statement's signature by the fixed identity, from Python.
constexpr std::string_view kEnvelopeKeyText = "4OHi4+Tl5ufo6err7O3u7/Dx8vP09fb3+Pn6+/z9/v8";
constexpr std::string_view kEnvelopeSignature =
    "6n2akW+nMmRXen8z+rH4zTkl2EFRP5z342wyf2aLvyrjfW6icnb8CDIh44PHUcKMPv5G5ckzbYvz0yVWxB96Bg";
// 128 bytes: the Ed25519 key in 0..31, the envelope key E0..FF in 32..63 and the signature in
// 64..127.
constexpr std::string_view kOpeningFieldHex =
    "79b5562e8fe654f94078b112e8a98ba7901f853ae695bed7e0e3910bad049664"
    "e0e1e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"
    "ea7d9a916fa73264577a7f33fab1f8cd3925d841513f9cf7e36c327f668bbf2a"
    "e37d6ea27276fc083221e383c751c28c3efe46e5c9336d8bf3d32556c41f7a06";

// A set drops repeated texts, so a size equal to the number of keys shows that they all differ.
std::set<std::string> key_texts(const std::vector<OneTimePrekey>& keys) {
  std::set<std::string> out;
  for (const auto& key : keys) out.insert(key.key_b64);
  return out;
}

envelope_wrap::WrapPublicKey envelope_key() {
  return MUST(envelope_wrap::WrapPublicKey::from_base64(kEnvelopeKeyText));
}

// The JSON comparison fixes the field order as well as the values: ed25519_b64 comes before
// curve25519_b64.
TEST(DeviceIdentity, IdentityKeysAndPlainSignatureMatchIndependentEd25519) {
  const DeviceIdentity identity = fixed_identity();
  EXPECT_EQ(identity.public_key(),
            (IdentityPublicKey{std::string(kFixedEd25519), std::string(kFixedCurve25519)}));
  EXPECT_EQ(identity.curve25519_b64(), kFixedCurve25519);
  EXPECT_EQ(wire_json::to_json(identity.public_key()),
            R"({"ed25519_b64":")" + std::string(kFixedEd25519) + R"(","curve25519_b64":")" +
                std::string(kFixedCurve25519) + R"("})");

  const std::string signature = identity.sign(base::as_bytes("group payload"));
  EXPECT_EQ(
      signature,
      "lsQa0dePTyn9uezqXyVXU2gKNhw8OViTViHTHDgclZmx2vffvokG3/BXOVbio3/LBnJO/Tqj9wPvFI489D6gBQ");
  EXPECT_TRUE(verify_identity_signature(kFixedEd25519, base::as_bytes("group payload"), signature));
}

// An unreadable key gives BadKeyEncoding; a signature that is unreadable or does not match the key
// and message gives BadSignedPrekeySignature.
TEST(DeviceIdentity, VerifyIdentitySignatureErrors) {
  const DeviceIdentity identity = fixed_identity();
  const std::string good = identity.sign(base::as_bytes("m"));
  std::string flipped = good;
  // Picks a letter that surely differs and is still base64, so this case fails in the signature
  // check and not for a stray character.
  flipped[0] = flipped[0] == 'A' ? 'B' : 'A';
  const std::string other_key = DeviceIdentity::create().public_key().ed25519_b64;
  struct Case {
    std::string key;
    std::string message;
    std::string signature;
    CryptoError error;
  };
  // The key text has 43 characters, so one "=" completes it to 44 and is accepted below, while two
  // make 45 and are refused here.
  const Case kCases[] = {
      {"not a key", "m", good, CryptoError::BadKeyEncoding},
      {std::string(kFixedEd25519) + "==", "m", good, CryptoError::BadKeyEncoding},
      {std::string(kFixedEd25519), "m", "short", CryptoError::BadSignedPrekeySignature},
      {std::string(kFixedEd25519), "m", flipped, CryptoError::BadSignedPrekeySignature},
      {std::string(kFixedEd25519), "other", good, CryptoError::BadSignedPrekeySignature},
      {other_key, "m", good, CryptoError::BadSignedPrekeySignature},
  };
  for (const Case& c : kCases) {
    auto result = verify_identity_signature(c.key, base::as_bytes(c.message), c.signature);
    ASSERT_FALSE(result) << c.key << " " << c.signature;
    EXPECT_EQ(result.error(), c.error) << c.key << " " << c.signature;
  }
  // A padded key text reads as the same key.
  EXPECT_TRUE(
      verify_identity_signature(std::string(kFixedEd25519) + "=", base::as_bytes("m"), good));
}

TEST(DeviceIdentity, PickleRoundTripKeepsTheWholeAccount) {
  DeviceIdentity identity = DeviceIdentity::create();
  MUST(identity.build_publication(2, 1));
  // The account now holds two fallback keys, the one from the publication and this newer one,
  // which gives the restored copy a previous key to forget.
  MUST(identity.generate_signed_prekey());  // the first one is now the previous fallback key
  const base::SecretBytes pickle = identity.serialize();
  ASSERT_FALSE(pickle.empty());
  // 15 is the length of the compared prefix: one brace, 13 characters of quoted name and one
  // colon.
  EXPECT_EQ(base::as_text(pickle.view()).substr(0, 15), R"({"signing_key":)");

  DeviceIdentity restored = MUST(DeviceIdentity::deserialize(pickle.view()));
  EXPECT_EQ(restored.public_key(), identity.public_key());
  // Must come before forget_fallback_key, which changes the restored account. Equal bytes show
  // that writing, reading and writing again loses nothing.
  EXPECT_EQ(restored.serialize(), pickle);
  // The first call drops the previous fallback key and the second finds none left, so the older
  // key did survive the round trip.
  EXPECT_TRUE(restored.forget_fallback_key());
  EXPECT_FALSE(restored.forget_fallback_key());

  // Empty text, text that is not JSON, an object without fields and one with only a short signing
  // key all end in the same error.
  for (std::string_view bad : {"", "not json", "{}", R"({"signing_key":"AAAA"})"}) {
    auto result = DeviceIdentity::deserialize(base::as_bytes(bad));
    ASSERT_FALSE(result) << bad;
    EXPECT_EQ(result.error(), CryptoError::SerializationError);
  }
}

TEST(DeviceIdentity, OneTimePrekeysReturnEveryUnpublishedKeyOnce) {
  DeviceIdentity identity = DeviceIdentity::create();
  const auto first = identity.generate_one_time_prekeys(3);
  EXPECT_EQ(key_texts(first).size(), 3u);
  // A request for none returns nothing, so the three keys above count as published once they have
  // been returned.
  EXPECT_TRUE(identity.generate_one_time_prekeys(0).empty());
  const auto second = identity.generate_one_time_prekeys(2);
  EXPECT_EQ(second.size(), 2u);
  // The second batch holds only new keys; a key handed out twice could be used for two sessions.
  for (const auto& key : second) EXPECT_FALSE(key_texts(first).count(key.key_b64));

  // Far more than the account holds yields its whole stock, not more.
  EXPECT_EQ(identity.generate_one_time_prekeys(100000).size(), olm::kMaxOneTimeKeys);
}

// The argument says how many keys to make, not how many come back: keys that were stored
// unpublished are returned as well.
TEST(DeviceIdentity, UnpublishedKeysOfAStoredPickleComeWithTheNextBatch) {
  // The fixed identity with one unpublished one-time key, secret 71..90 (hex); its public key
  // from Python's X25519.
  std::string pickle(messenger_crypto_test::kFixedPickle);
  const std::string empty_keys = R"("keys":[])";
  // If the pickle did not contain the empty list, find would return npos and replace would throw,
  // so the test cannot go on with an unedited pickle.
  pickle.replace(
      pickle.find(empty_keys), empty_keys.size(),
      R"("keys":[{"key_id":1,"secret_key":"cXJzdHV2d3h5ent8fX5/gIGCg4SFhoeIiYqLjI2Oj5A",)"
      R"("published":false}])");
  // The inserted key uses id 1, so the counter moves to 2 to keep the next key from getting the
  // same id. 15 is the length of the replaced text.
  pickle.replace(pickle.find(R"("next_key_id":1)"), 15, R"("next_key_id":2)");
  DeviceIdentity identity = MUST(DeviceIdentity::deserialize(base::as_bytes(pickle)));
  const auto keys = identity.generate_one_time_prekeys(1);
  // One stored key plus one new key, with the stored one first.
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].key_b64, "0hRyOv3+LN29ySmxil5DAX5ERF/F1sj8+IsYaMU/OVw");
  EXPECT_NE(keys[1].key_b64, keys[0].key_b64);
}

TEST(DeviceIdentity, SignedPrekeyIsSignedOverTheRawFallbackKey) {
  DeviceIdentity identity = fixed_identity();
  const SignedPrekey prekey = MUST(identity.generate_signed_prekey());
  // The signature covers the 32 decoded bytes, not the base64 text, so the key has to be decoded
  // before it is checked.
  const base::Bytes raw = MUST(base::from_base64(prekey.key_b64, base::Base64::StandardUnpadded));
  ASSERT_EQ(raw.size(), 32u);
  EXPECT_TRUE(verify_identity_signature(kFixedEd25519, raw, prekey.signature_b64));
  // Each call makes a new fallback key instead of returning the current one.
  EXPECT_NE(MUST(identity.generate_signed_prekey()).key_b64, prekey.key_b64);
}

TEST(PrekeyPublication, BuildWithoutOneTimeKeysHasNoEnvelopeKeyInItsHeader) {
  DeviceIdentity identity = fixed_identity();
  const PrekeyPublication publication = MUST(identity.build_publication(0, 7));
  EXPECT_TRUE(publication.one_time_prekeys.empty());
  EXPECT_TRUE(publication.one_time_blobs().empty());
  EXPECT_EQ(publication.generation, 7u);
  EXPECT_EQ(publication.identity, identity.public_key());
  EXPECT_FALSE(publication.envelope_key);
  // Compared as whole text, so an absent envelope key must be left out and not written as null.
  // The generation is not in the header either.
  EXPECT_EQ(text_of(publication.header_blob()),
            R"({"suite":"OlmV1","identity":{"ed25519_b64":")" + std::string(kFixedEd25519) +
                R"(","curve25519_b64":")" + std::string(kFixedCurve25519) +
                R"("},"signed_prekey":{"key_b64":")" + publication.signed_prekey.key_b64 +
                R"(","signature_b64":")" + publication.signed_prekey.signature_b64 + R"("}})");
  // The signature blob is the bare base64 text, without JSON quotes around it.
  EXPECT_EQ(text_of(publication.signature_blob()), publication.signed_prekey.signature_b64);
}

TEST(PrekeyPublication, BlobsCarryEveryKeyInOrder) {
  DeviceIdentity identity = DeviceIdentity::create();
  const PrekeyPublication publication = MUST(identity.build_publication(3, 1));
  const auto blobs = publication.one_time_blobs();
  ASSERT_EQ(blobs.size(), 3u);
  // Blob i must belong to key i, since a caller can match the two lists only by position.
  for (size_t i = 0; i < blobs.size(); ++i) {
    EXPECT_EQ(text_of(blobs[i]),
              R"({"key_b64":")" + publication.one_time_prekeys[i].key_b64 + R"("})");
  }
  // The header reads back as the record it was written from.
  const PublishedHeader header =
      MUST(wire_json::from_json<PublishedHeader>(publication.header_blob()));
  EXPECT_EQ(header.identity, publication.identity);
  EXPECT_EQ(header.signed_prekey, publication.signed_prekey);
}

TEST(PrekeyPublication, KeepingTheSignedPrekeyChecksItIsThisAccounts) {
  DeviceIdentity identity = DeviceIdentity::create();
  const PrekeyPublication first = MUST(identity.build_publication(1, 1));
  // The arguments after the prekey are the number of one-time keys and the generation, as in
  // build_publication.
  const PrekeyPublication kept =
      MUST(identity.build_publication_keeping_signed_prekey(first.signed_prekey, 2, 2));
  EXPECT_EQ(kept.signed_prekey, first.signed_prekey);
  EXPECT_EQ(kept.one_time_prekeys.size(), 2u);
  EXPECT_EQ(kept.generation, 2u);

  DeviceIdentity other = DeviceIdentity::create();
  const SignedPrekey foreign = MUST(other.generate_signed_prekey());
  struct Case {
    SignedPrekey prekey;
    CryptoError error;
  };
  // The foreign prekey carries a valid signature, but by another account. The last case pairs that
  // foreign key with this account's own signature, so a genuine signature does not help when it
  // belongs to a different key.
  const Case kCases[] = {
      {foreign, CryptoError::BadSignedPrekeySignature},
      {{"garbled", first.signed_prekey.signature_b64}, CryptoError::BadKeyEncoding},
      // The signature is read first.
      {{"garbled", "garbled"}, CryptoError::BadSignedPrekeySignature},
      {{foreign.key_b64, first.signed_prekey.signature_b64}, CryptoError::BadSignedPrekeySignature},
  };
  for (const Case& c : kCases) {
    // Asks for five keys, so that any made before the refusal would show up in the check after the
    // loop.
    auto result = identity.build_publication_keeping_signed_prekey(c.prekey, 5, 3);
    ASSERT_FALSE(result) << c.prekey.key_b64;
    EXPECT_EQ(result.error(), c.error) << c.prekey.key_b64;
  }
  // No one-time key was made by the refused calls.
  EXPECT_TRUE(identity.generate_one_time_prekeys(0).empty());
}

TEST(PrekeyPublication, AttachEnvelopeKeySignsTheStatementAndReplaces) {
  DeviceIdentity identity = fixed_identity();
  PrekeyPublication publication = MUST(identity.build_publication(0, 1));
  // A random key is attached first, so the checks below can pass only if the second call replaces
  // it.
  ASSERT_TRUE(publication.attach_envelope_key(identity,
                                              envelope_wrap::WrapSecret::generate().public_key()));
  ASSERT_TRUE(publication.attach_envelope_key(identity, envelope_key()));
  ASSERT_TRUE(publication.envelope_key);
  EXPECT_EQ(publication.envelope_key->key_b64, kEnvelopeKeyText);
  EXPECT_EQ(publication.envelope_key->signature_b64, kEnvelopeSignature);
  // Equal because Ed25519 signing is deterministic: signing the same statement again gives the
  // same text.
  EXPECT_EQ(*publication.envelope_key, identity.sign_envelope_key(envelope_key()));

  // The attached key has to survive the header's JSON form and be accepted when the bundle is read
  // from it.
  const PrekeyBundle bundle = MUST(PrekeyBundle::from_relay(publication.header_blob()));
  EXPECT_EQ(bundle.envelope_key, envelope_key());
}

TEST(PrekeyPublication, AttachEnvelopeKeyRefusesAnotherIdentitysPublication) {
  DeviceIdentity identity = fixed_identity();
  DeviceIdentity other = DeviceIdentity::create();
  PrekeyPublication publication = MUST(other.build_publication(0, 1));
  auto result = publication.attach_envelope_key(identity, envelope_key());
  ASSERT_FALSE(result);
  // A mismatch of identities is reported as BadKeyEncoding, and the publication stays without an
  // envelope key.
  EXPECT_EQ(result.error(), CryptoError::BadKeyEncoding);
  EXPECT_FALSE(publication.envelope_key);

  // Either text differing is enough.
  PrekeyPublication own = MUST(identity.build_publication(0, 1));
  // The Ed25519 text still matches here, so this refusal rests on the Curve25519 text alone.
  own.identity.curve25519_b64 = other.curve25519_b64();
  EXPECT_FALSE(own.attach_envelope_key(identity, envelope_key()));
  EXPECT_FALSE(own.envelope_key);
}

TEST(OpeningKeyField, LayoutMatchesIndependentSignature) {
  const DeviceIdentity identity = fixed_identity();
  const OpeningKeyField field = identity.opening_key_field(envelope_key());
  EXPECT_EQ(base::to_hex(field), kOpeningFieldHex);

  // The caller supplies the Curve25519 identity because the field does not contain it; the Ed25519
  // key and the envelope key are read out of the field.
  const OpenedKey opened = MUST(verify_opening_key_field(field, kFixedCurve25519));
  EXPECT_EQ(opened.ed25519_b64, kFixedEd25519);
  EXPECT_EQ(opened.envelope_key, envelope_key());
}

TEST(OpeningKeyField, Refusals) {
  const DeviceIdentity identity = fixed_identity();
  const OpeningKeyField good = identity.opening_key_field(envelope_key());
  const base::Bytes field(good.begin(), good.end());
  // Returns a changed copy. The cases pass the old byte XOR 1, so the new value is certain to
  // differ.
  auto with = [&](size_t offset, uint8_t value) {
    base::Bytes out = field;
    out[offset] = value;
    return out;
  };
  base::Bytes longer = field;
  longer.push_back(0);
  // An Ed25519 key of small order (the identity point) is not a valid key.
  base::Bytes small_order = field;
  std::fill(small_order.begin(), small_order.begin() + 32, 0);
  // A first byte of 1 with zeros after it encodes y = 1, the neutral point of the curve.
  small_order[0] = 1;
  struct Case {
    const char* name;
    base::Bytes field;
    std::string expected_curve;
    CryptoError error;
  };
  // Offset 40 lies in the envelope key (32..63) and offset 100 in the signature (64..127). An
  // untouched field checked against another curve identity also fails as a bad signature, which
  // ties the statement to an identity that the field does not carry.
  const Case kCases[] = {
      {"127 bytes", base::Bytes(field.begin(), field.end() - 1), std::string(kFixedCurve25519),
       CryptoError::BadKeyEncoding},
      {"129 bytes", longer, std::string(kFixedCurve25519), CryptoError::BadKeyEncoding},
      {"bad ed25519 key", small_order, std::string(kFixedCurve25519), CryptoError::BadKeyEncoding},
      {"unreadable expected key", field, "nope", CryptoError::BadKeyEncoding},
      {"another curve identity", field, DeviceIdentity::create().curve25519_b64(),
       CryptoError::BadSignedPrekeySignature},
      {"envelope key changed", with(40, field[40] ^ 1), std::string(kFixedCurve25519),
       CryptoError::BadSignedPrekeySignature},
      {"signature changed", with(100, field[100] ^ 1), std::string(kFixedCurve25519),
       CryptoError::BadSignedPrekeySignature},
  };
  for (const Case& c : kCases) {
    auto result = verify_opening_key_field(c.field, c.expected_curve);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
  }
}

}  // namespace
