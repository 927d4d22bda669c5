/*
 * Checks Ed25519 signing and verification at two levels: the raw algorithm, and the framed form
 * that signs a label, a version byte, a purpose byte and then the message. The raw functions are
 * held to the RFC vectors, the framed ones to a frozen signature and to variants that must be
 * refused. Other tests cover the scalar range, the decoding of public keys and the fixed label and
 * purpose table. A public key given as bytes must decode before it can verify, so the tests check
 * or unwrap that result first.
 */
#include "core_crypto/signatures.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "base/testing/byte_fixtures.h"
#include "core_crypto/testing/fixed_keys.h"
#include "ed25519.h"

namespace {

using namespace core_crypto::signatures;

using base::testing::fixed;

using base::testing::hex;

struct RfcCase {
  std::string_view secret, public_key, message, signature;
};

// RFC 8032 section 7.1, tests 1-3.
const RfcCase kRfcCases[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e3970"
     "1cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613"
     "d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760"
     "984dc6594a7c15e9716ed28dc027beceea1ec40a"},
};

TEST(Ed25519, Rfc8032Vectors) {
  for (const auto& c : kRfcCases) {
    auto key_pair = KeyPair::from_bytes(fixed<32>(c.secret));
    EXPECT_EQ(base::to_hex(key_pair.public_key_bytes()), c.public_key);
    // Raw signing adds no framing, which the RFC vectors need. Ed25519 signing uses no randomness,
    // so the whole signature can be compared.
    auto signature = detail::sign_raw(key_pair, hex(c.message));
    EXPECT_EQ(base::to_hex(signature.to_bytes()), c.signature);

    // Decodes the key from the vector instead of taking it from the pair, so the path of a key
    // that arrives as bytes is tested too.
    auto public_key = PublicKey::from_bytes(fixed<32>(c.public_key));
    ASSERT_TRUE(public_key.has_value());
    EXPECT_TRUE(detail::verify_raw(*public_key, hex(c.message), signature).has_value());
  }
}

// Seed 00 01 .. 1f, frozen from Python's cryptography over the framed bytes
// "tavrin-msg:v1:registration" 01 0a "hello".
constexpr std::string_view kFramedPublicKey =
    "03a107bff3ce10be1d70dd18e74bc09967e4d6309ba50d5f1ddc8664125531b8";
constexpr std::string_view kFramedSignature =
    "7f85e5375b71045e6161342ca71d1d6b9e2986bc7842066f00ee150e4c6e11f1"
    "9edd05ef27598e6915d1d365f946b460de4da8ce072ac246937455cad5708c0e";

using core_crypto::testing::counting_key;

TEST(Signatures, SignsTheFramedMessage) {
  auto key_pair = counting_key();
  EXPECT_EQ(base::to_hex(key_pair.public_key_bytes()), kFramedPublicKey);
  auto signature = key_pair.sign(base::as_bytes(kOpenRegistration.label), kVersion,
                                 kOpenRegistration.purpose, base::as_bytes("hello"));
  EXPECT_EQ(base::to_hex(signature.to_bytes()), kFramedSignature);
  // The literals pin the table entry: signing took version and purpose from constants, and this
  // succeeds only if they are 0x01 and 10 and the label is kRegistrationLabel.
  EXPECT_TRUE(
      key_pair.public_key()
          .verify(base::as_bytes(kRegistrationLabel), 0x01, 10, base::as_bytes("hello"), signature)
          .has_value());
}

TEST(Signatures, AnyChangeOfFramingFails) {
  auto key_pair = counting_key();
  auto public_key = key_pair.public_key();
  const auto label = base::as_bytes(kRegistrationLabel);
  const auto message = base::as_bytes("hello");
  auto signature = key_pair.sign(label, kVersion, 10, message);

  struct Variant {
    const char* what;
    std::string_view label;
    uint8_t version, purpose;
    std::string_view message;
  };
  // The first four rows change one field of the signed input; in the last, one letter moves from
  // label to message. Its frame has the n after the purpose byte, while the signed one has it
  // before the version byte, so the bytes differ.
  const Variant variants[] = {
      {"purpose 11", kRegistrationLabel, 0x01, 11, "hello"},
      {"other label", kRelayListLabel, 0x01, 10, "hello"},
      {"version 2", kRegistrationLabel, 0x02, 10, "hello"},
      {"other message", kRegistrationLabel, 0x01, 10, "hellp"},
      // The label has no length prefix, so only the split differs: still a different message.
      {"label shifted into message", "tavrin-msg:v1:registratio", 0x01, 10, "nhello"},
  };
  for (const auto& v : variants) {
    auto result = public_key.verify(base::as_bytes(v.label), v.version, v.purpose,
                                    base::as_bytes(v.message), signature);
    ASSERT_FALSE(result.has_value()) << v.what;
    EXPECT_EQ(result.error(), SignatureError::InvalidSignature) << v.what;
  }
  auto other = KeyPair::from_bytes(std::array<uint8_t, 32>{}).public_key();
  EXPECT_FALSE(other.verify(label, kVersion, 10, message, signature).has_value());
}

TEST(Signatures, NonCanonicalScalarIsRefused) {
  auto key_pair = counting_key();
  auto signature = key_pair.sign(base::as_bytes(kChannelLabel), kVersion, 1, base::as_bytes("x"));
  // S + L, little-endian; still below 2^256 because S < L < 2^253.
  const auto group_order =
      fixed<32>("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  // The upper 32 bytes of the signature hold S. The base point has order L, so S + L gives the
  // same point as S and the equation still holds; the refusal must come from the range check S <
  // L. Without that check one signature would have a second valid encoding.
  auto bytes = signature.to_bytes();
  unsigned carry = 0;
  for (size_t i = 0; i < 32; ++i) {
    // Adds byte by byte from the low end. For example 0x20 + 0xed = 0x10d stores 0x0d and carries
    // 1; the largest sum, 255 + 255 + 1 = 511, still carries just 1.
    unsigned sum = bytes[32 + i] + group_order[i] + carry;
    bytes[32 + i] = static_cast<uint8_t>(sum);
    carry = sum >> 8;
  }
  // A carry out of the last byte would be lost and leave a scalar other than S + L, so the test
  // would prove nothing.
  ASSERT_EQ(carry, 0u);
  auto result = key_pair.public_key().verify(base::as_bytes(kChannelLabel), kVersion, 1,
                                             base::as_bytes("x"), Signature::from_bytes(bytes));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), SignatureError::InvalidSignature);
}

struct PointCase {
  const char* what;
  // Holds y as little-endian in the low 255 bits, with the sign of x in the top bit of the last
  // byte. So ed ff .. ff 7f is p = 2^255 - 19, one past the largest allowed y, and a last byte of
  // 80 sets just the sign.
  std::string_view encoded;
  bool valid;
};

// Expected answers from a Python transcription of RFC 8032 5.1.3.
const PointCase kPointCases[] = {
    {"y = 2, not on the curve", "0200000000000000000000000000000000000000000000000000000000000000",
     false},
    {"y = 7, not on the curve", "0700000000000000000000000000000000000000000000000000000000000000",
     false},
    {"y = 3", "0300000000000000000000000000000000000000000000000000000000000000", true},
    {"y = p (non-canonical 0)", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
     false},
    {"y = p + 1 (non-canonical identity)",
     "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
    {"y = 2^255 - 1", "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
    {"identity, small order", "0100000000000000000000000000000000000000000000000000000000000000",
     true},
    {"identity with sign bit (x = 0)",
     "0100000000000000000000000000000000000000000000000000000000000080", false},
    {"y = -1, order 2", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true},
    {"y = -1 with sign bit (x = 0)",
     "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false},
    {"y = 0, order 4", "0000000000000000000000000000000000000000000000000000000000000000", true},
    {"y = 0, other x", "0000000000000000000000000000000000000000000000000000000000000080", true},
    {"base point", "5866666666666666666666666666666666666666666666666666666666666666", true},
};

TEST(Signatures, PublicKeyDecoding) {
  for (const auto& c : kPointCases) {
    auto key = PublicKey::from_bytes(fixed<32>(c.encoded));
    EXPECT_EQ(key.has_value(), c.valid) << c.what;
    if (!key.has_value()) {
      EXPECT_EQ(key.error(), SignatureError::InvalidPublicKey) << c.what;
    }
  }
}

TEST(Signatures, SmallOrderKeysFollowPlainRfc8032) {
  // With the identity as public key, R = B and S = 1 satisfies [S]B = R + [k]A for every
  // message. RFC 8032 accepts it; the verifier is intentionally not stricter than the RFC.
  auto identity = MUST(PublicKey::from_bytes(
      fixed<32>("0100000000000000000000000000000000000000000000000000000000000000")));
  // The first 32 bytes are R, the base point, and the last 32 are S = 1 in little-endian. The hash
  // k multiplies the identity and drops out, so label, purpose and message have no effect.
  auto forged = Signature::from_bytes(
      fixed<64>("5866666666666666666666666666666666666666666666666666666666666666"
                "0100000000000000000000000000000000000000000000000000000000000000"));
  EXPECT_TRUE(identity
                  .verify(base::as_bytes(kRelayListLabel), kVersion, kRelayListV2.purpose,
                          base::as_bytes("any list"), forged)
                  .has_value());
}

// Label and purpose are part of the signed bytes, so changing one makes existing signatures fail.
// A purpose number alone does not identify an entry: 30 belongs both to kStorageReceipt and to
// kGroupSlotEnvelopeV2.
TEST(Signatures, PurposeTableIsFixed) {
  EXPECT_EQ(kStorageReceipt.label, "tavrin-relay:v1:storage-receipt");
  EXPECT_EQ(kStorageReceipt.purpose, 30);
  EXPECT_EQ(kBlobReceipt.purpose, 32);
  EXPECT_EQ(kRelayDescriptor.label, "tavrin-msg:v1:relay-descriptor");
  EXPECT_EQ(kGroupSlotEnvelopeV2.purpose, 30);
  EXPECT_EQ(kDescriptorLookupRequest.label, "tavrin/registry/descriptor-lookup/v1");
  EXPECT_EQ(display(SignatureError::InvalidPublicKey), "InvalidPublicKey");
  EXPECT_EQ(display(SignatureError::InvalidSignature), "InvalidSignature");
}

}  // namespace
