// Error texts, the envelope-key text and JSON forms, the sealed byte form and the signed
// envelope-key bytes.
#include <gtest/gtest.h>

#include "base/encoding.h"
#include "base/testing/byte_fixtures.h"
#include "messenger_crypto/crypto_error.h"
#include "messenger_crypto/envelope_wrap.h"
#include "messenger_crypto/sealed_b64.h"

namespace {

using namespace messenger_crypto;
using namespace messenger_crypto::envelope_wrap;

using base::testing::fixed;

// RFC 7748 section 6.1, Alice's and Bob's public keys; the base64 text from Python's base64.
const auto kAlicePublic =
    fixed<32>("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
// Also the expected result when the public key is derived from a fixed secret further down.
const auto kBobPublic =
    fixed<32>("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
// 32 bytes are 256 bits, which take 43 base64 symbols; the one "=" that would pad this to 44 is
// left out.
constexpr std::string_view kBobBase64 = "3p7bfXt9wbTTW2HC7OQ1Nz+DQ8hbeGdNrfx+FG+IK08";

// The table follows the numeric order of the enumerators, and the loop checks this by comparing
// index and value. Inserting or reordering an error shifts the numbers after it and fails here,
// even if the texts still match.
TEST(CryptoError, Texts) {
  const std::pair<CryptoError, std::string_view> kTexts[] = {
      {CryptoError::BadKeyEncoding, "bad key encoding"},
      {CryptoError::BadSignedPrekeySignature, "bad signed-prekey signature"},
      {CryptoError::MalformedEnvelope, "malformed encrypted envelope"},
      {CryptoError::FirstMessageNotPrekey, "first message must be a prekey message"},
      {CryptoError::DecryptionFailed, "decryption failed (tampered / replayed / wrong recipient)"},
      {CryptoError::EncryptionFailed, "encryption failed (non-contributory remote ratchet key)"},
      {CryptoError::SessionCreationFailed,
       "session creation failed (e.g. consumed/replayed prekey)"},
      {CryptoError::ReplayedFirstMessage, "replayed first (prekey) message refused"},
      {CryptoError::IdentityKeyChanged, "identity key changed"},
      {CryptoError::SerializationError, "serialization error"},
      {CryptoError::InternalError, "internal crypto error"},
      {CryptoError::NotEnvelopeWrapped, "blob is not envelope-wrapped"},
  };
  for (size_t i = 0; i < std::size(kTexts); ++i) {
    EXPECT_EQ(static_cast<size_t>(kTexts[i].first), i);
    EXPECT_EQ(display(kTexts[i].first), kTexts[i].second);
  }
}

TEST(WrapPublicKeyText, Base64Forms) {
  WrapPublicKey bob(kBobPublic);
  EXPECT_EQ(bob.to_base64(), kBobBase64);
  EXPECT_EQ(bob.to_base64().size(), 43u);
  struct Case {
    std::string text;
    bool accepted;
  };
  // Length of text alone does not decide: 31 bytes with padding and 33 bytes without both give 44
  // characters, like the accepted padded form. The decoded size has to be checked as well.
  const Case kCases[] = {
      {std::string(kBobBase64), true},
      {std::string(kBobBase64) + "=", true},
      {std::string(kBobBase64) + "==", false},
      {base::to_base64(base::Bytes(31, 1)), false},
      {base::to_base64(base::Bytes(33, 1)), false},
      {base::to_base64(base::Bytes(31, 1), base::Base64::StandardUnpadded), false},
      // The last symbol "9" leaves non-zero trailing bits ("8" would be canonical).
      {std::string(kBobBase64.substr(0, 42)) + "9", false},
      {"3p7bfXt9wbTTW2HC7OQ1Nz-DQ8hbeGdNrfx-FG-IK08", false},  // URL alphabet
      {" " + std::string(kBobBase64), false},
      {"", false},
  };
  for (const auto& c : kCases) {
    auto key = WrapPublicKey::from_base64(c.text);
    EXPECT_EQ(key.has_value(), c.accepted) << c.text;
    if (key.has_value()) {
      // The padded and unpadded texts must give equal keys, so comparing keys does not depend on
      // how they were written.
      EXPECT_EQ(*key, bob) << c.text;
    } else {
      EXPECT_EQ(display(key.error()), "bad key encoding") << c.text;
    }
  }
  // Ties the two halves together: the public key computed from this secret must be the one whose
  // text was checked above.
  EXPECT_EQ(WrapSecret::from_bytes(
                fixed<32>("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"))
                .public_key(),
            bob);
}

// A small record that puts both text forms into JSON fields. The single fields() template serves
// writing and reading, and its third argument selects the form in which a member is converted.
struct KeyRecord {
  static constexpr std::string_view kJsonName = "KeyRecord";
  WrapPublicKey envelope_key;
  base::Bytes sealed;
  template <class V>
  void fields(V& v) {
    v("envelope_key", envelope_key, wrap_key_text);
    v("sealed", sealed, sealed_b64::form);
  }
  bool operator==(const KeyRecord&) const = default;
};

TEST(WrapPublicKeyText, JsonForms) {
  // The bytes fb ff 00 start with the 6-bit groups 62 and 63, so the text begins with "+/" and
  // would differ under the URL alphabet. The fourth byte leaves a partial group, which shows that
  // no padding is written.
  KeyRecord record{WrapPublicKey(kBobPublic), {0xfb, 0xff, 0x00, 0x01}};
  auto text = wire_json::to_json(record);
  EXPECT_EQ(text,
            R"({"envelope_key":"3p7bfXt9wbTTW2HC7OQ1Nz+DQ8hbeGdNrfx+FG+IK08","sealed":"+/8AAQ"})");
  auto back = wire_json::from_json<KeyRecord>(text);
  ASSERT_TRUE(back.has_value()) << display(back.error());
  EXPECT_EQ(*back, record);

  auto padded = wire_json::from_json<KeyRecord>(
      R"({"envelope_key":"3p7bfXt9wbTTW2HC7OQ1Nz+DQ8hbeGdNrfx+FG+IK08=","sealed":"+/8AAQ=="})");
  ASSERT_TRUE(padded.has_value()) << display(padded.error());
  EXPECT_EQ(*padded, record);

  // "AAAA" is valid base64 but decodes to 3 bytes. The key parser's refusal becomes an
  // InvalidValue error that carries its text as detail and the member's name as path.
  auto short_key = wire_json::from_json<KeyRecord>(R"({"envelope_key":"AAAA","sealed":""})");
  ASSERT_FALSE(short_key.has_value());
  EXPECT_EQ(short_key.error().kind, wire_json::JsonErrorKind::InvalidValue);
  EXPECT_EQ(short_key.error().detail, "bad key encoding");
  EXPECT_EQ(short_key.error().path, "envelope_key");

  // A key must be a string; an array of byte numbers is refused by its JSON type before any
  // decoding.
  auto key_as_array = wire_json::from_json<KeyRecord>(R"({"envelope_key":[1,2],"sealed":""})");
  ASSERT_FALSE(key_as_array.has_value());
  EXPECT_EQ(key_as_array.error().kind, wire_json::JsonErrorKind::WrongType);

  // The key is valid here, so the path has to name the second member, and the detail comes from
  // the base64 decoder.
  auto bad_sealed = wire_json::from_json<KeyRecord>(
      R"({"envelope_key":"3p7bfXt9wbTTW2HC7OQ1Nz+DQ8hbeGdNrfx+FG+IK08","sealed":"+/8A*Q"})");
  ASSERT_FALSE(bad_sealed.has_value());
  EXPECT_EQ(bad_sealed.error().path, "sealed");
  EXPECT_EQ(bad_sealed.error().detail, "invalid base64: invalid character");
}

// The signature on an envelope key covers exactly these bytes, so any change of label, order or
// length would invalidate signatures already published.
TEST(EnvelopeKeySignedBytes, Layout) {
  // Frozen from Python: label | 01 | identity key | envelope key.
  auto bytes = envelope_key_signed_bytes(kAlicePublic, WrapPublicKey(kBobPublic));
  // 26 label bytes, the 01 byte and two keys of 32 bytes make 91. Swapped keys would give the same
  // size, so the full comparison below is what fixes their order.
  EXPECT_EQ(bytes.size(), 91u);
  EXPECT_EQ(base::to_hex(bytes),
            "74617672696e2d6d73673a76313a656e76656c6f70652d6b6579018520f0098930a754748b7ddcb43ef7"
            "5a0dbf3a0d26381af4eba4a98eaa9b4e6ade9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dad"
            "fc7e146f882b4f");
}

}  // namespace
