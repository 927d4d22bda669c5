/*
 * Checks the text and byte forms of the key and signature types, then what the keys do: signing,
 * verifying, rebuilding from a seed and agreeing on a secret. Valid inputs come from freshly
 * generated keys, and the bad ones are mostly small changes to them, so that each refusal has a
 * narrow cause.
 */
#include "olm/keys.h"

#include <gtest/gtest.h>

#include <string>

#include "base/encoding.h"
#include "test_support.h"

namespace {

using olm::Error;
using olm_test::error_of;

TEST(OlmKeyText, Curve25519TextsReadWithOrWithoutPadding) {
  const auto key = olm::Curve25519SecretKey::generate(olm::system_random()).public_key();
  const std::string text = key.to_base64();
  // 32 bytes are 256 bits, and 43 digits of six bits hold 258. The cuts below rely on this length.
  ASSERT_EQ(text.size(), 43u);
  EXPECT_EQ(MUST(olm::Curve25519PublicKey::from_base64(text)), key);
  EXPECT_EQ(MUST(olm::Curve25519PublicKey::from_base64(text + "=")), key);

  struct Case {
    const char* name;
    std::string text;
  };
  // Length alone does not settle every case: 33 bytes give 44 characters, as many as a padded key,
  // and the url text has the right 43 but uses a digit of the other alphabet.
  const Case bad[] = {
      {"too short", text.substr(0, 42)},
      {"31 bytes", base::to_base64(base::Bytes(31, 1), base::Base64::StandardUnpadded)},
      {"33 bytes", base::to_base64(base::Bytes(33, 1), base::Base64::StandardUnpadded)},
      {"url alphabet", std::string(42, '-') + "A"},
      {"two pads", text + "=="},
      {"empty", ""},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(olm::Curve25519PublicKey::from_base64(c.text)), Error::InvalidKey);
  }
  // The last of 43 digits carries two spare bits, which must be zero: "B" sets one.
  EXPECT_EQ(error_of(olm::Curve25519PublicKey::from_base64(text.substr(0, 42) + "B")),
            Error::InvalidKey);
}

TEST(OlmKeyText, Ed25519KeysAndSignatures) {
  const auto pair = olm::Ed25519KeyPair::generate(olm::system_random());
  const std::string key_text = pair.public_key().to_base64();
  EXPECT_EQ(MUST(olm::Ed25519PublicKey::from_base64(key_text)), pair.public_key());
  EXPECT_EQ(MUST(olm::Ed25519PublicKey::from_base64(key_text + "=")), pair.public_key());

  const auto signature = pair.sign(base::as_bytes("message"));
  const std::string signature_text = signature.to_base64();
  // 64 bytes need 86 digits, and two pads would fill the last group of four.
  ASSERT_EQ(signature_text.size(), 86u);
  EXPECT_EQ(MUST(olm::Ed25519Signature::from_base64(signature_text + "==")), signature);
  EXPECT_EQ(error_of(olm::Ed25519Signature::from_base64(signature_text.substr(0, 85))),
            Error::InvalidSignature);
  EXPECT_EQ(error_of(olm::Ed25519Signature::from_bytes(base::Bytes(63, 0))),
            Error::InvalidSignature);

  EXPECT_TRUE(pair.public_key().verify(base::as_bytes("message"), signature).has_value());
  // First a changed message under the right key, then the right message under a different key.
  EXPECT_EQ(error_of(pair.public_key().verify(base::as_bytes("messagf"), signature)),
            Error::SignatureMismatch);
  const auto other = olm::Ed25519KeyPair::generate(olm::system_random());
  EXPECT_EQ(error_of(other.public_key().verify(base::as_bytes("message"), signature)),
            Error::SignatureMismatch);
}

TEST(OlmKeyText, Ed25519KeyMustBeAPointOfTheMainSubgroup) {
  base::Bytes identity_point(32, 0);
  identity_point[0] = 1;  // the neutral element, of small order
  // This and the next input have the right length, so the refusal must come from the point itself;
  // only the third fails on size.
  EXPECT_EQ(error_of(olm::Ed25519PublicKey::from_bytes(identity_point)), Error::InvalidKey);
  EXPECT_EQ(error_of(olm::Ed25519PublicKey::from_bytes(base::Bytes(32, 0xff))), Error::InvalidKey);
  EXPECT_EQ(error_of(olm::Ed25519PublicKey::from_bytes(base::Bytes(31, 1))), Error::InvalidKey);
}

TEST(OlmKeyText, SeedGivesTheSameKeyPairBack) {
  const auto pair = olm::Ed25519KeyPair::generate(olm_test::scripted_random({0x42}));
  const auto again = olm::Ed25519KeyPair::from_seed(pair.seed());
  EXPECT_EQ(again.public_key(), pair.public_key());
  // Ed25519 signing is deterministic, so equal seeds must give equal signatures.
  EXPECT_EQ(again.sign(base::as_bytes("x")), pair.sign(base::as_bytes("x")));
}

TEST(OlmKeyText, DiffieHellmanAgreesAndRefusesLowOrderKeys) {
  const auto a = olm::Curve25519SecretKey::generate(olm::system_random());
  const auto b = olm::Curve25519SecretKey::generate(olm::system_random());
  // Comparing inside EXPECT_TRUE keeps the shared secrets out of the failure output.
  EXPECT_TRUE(MUST(a.diffie_hellman(b.public_key())) == MUST(b.diffie_hellman(a.public_key())));
  // Both values read as public keys without error. The refusal comes at the agreement, where such
  // points give an all-zero secret whatever the private key is.
  for (uint8_t first : {0, 1}) {
    base::Bytes low_order(32, 0);
    low_order[0] = first;
    EXPECT_EQ(error_of(a.diffie_hellman(MUST(olm::Curve25519PublicKey::from_bytes(low_order)))),
              Error::NonContributoryKey);
  }
}

}  // namespace
