/*
 * Takes device pairing through its whole path: a PairingKey and the peer's public key give a
 * shared secret, from which come the six-digit code each device shows and the key that seals the
 * transfer payload. Expected values come from RFC 7748, from libsodium's own ladder and from
 * Python, so a mistake shared by both ends of a round trip would still show. Peer keys arrive as
 * raw bytes or as hex text, and both forms are held to the same result.
 */
#include "core_crypto/device_pairing.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <vector>

#include "base/encoding.h"
#include "base/testing/byte_fixtures.h"

namespace {

using namespace core_crypto::device_pairing;

using base::testing::fixed;

// RFC 7748 section 6.1.
constexpr std::string_view kAliceSecret =
    "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
constexpr std::string_view kAlicePublic =
    "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
constexpr std::string_view kBobSecret =
    "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
constexpr std::string_view kBobPublic =
    "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";
constexpr std::string_view kShared =
    "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";

// Each call rebuilds the key from its fixed secret, so no test sees state left by another.
PairingKey alice() { return PairingKey::from_secret_bytes(fixed<32>(kAliceSecret)); }
PairingKey bob() { return PairingKey::from_secret_bytes(fixed<32>(kBobSecret)); }

TEST(DevicePairingKeys, Rfc7748KeyAgreement) {
  EXPECT_EQ(alice().public_hex(), kAlicePublic);
  EXPECT_EQ(bob().public_hex(), kBobPublic);
  auto from_hex_text = alice().shared_secret(kBobPublic);
  auto from_bytes = bob().shared_secret_bytes(fixed<32>(kAlicePublic));
  ASSERT_TRUE(from_hex_text && from_bytes);
  EXPECT_EQ(base::to_hex(from_hex_text->view()), kShared);
  EXPECT_EQ(base::to_hex(from_bytes->view()), kShared);
}

// The public key is made on Ed25519's fixed-base tables: it must be, byte for byte, what
// libsodium's X25519 ladder makes of the same secret, for any secret (the bits clamping clears
// set or not, and the scalars at the ends of the range).
TEST(DevicePairingKeys, PublicKeysAreTheLaddersOwn) {
  std::vector<std::array<uint8_t, 32>> secrets(5000);
  for (auto& secret : secrets) randombytes_buf(secret.data(), secret.size());
  // The two ends of the clamped range: 32 zero bytes clamp to 2^254 and 32 bytes of 0xff to 2^255
  // - 8. Zero also takes the other branch of x25519_public_key, where
  // crypto_scalarmult_ed25519_base refuses it and crypto_scalarmult_base answers instead.
  secrets.push_back({});
  secrets.push_back({});
  secrets.back().fill(0xff);
  for (const auto& secret : secrets) {
    std::array<uint8_t, 32> ladder;
    ASSERT_EQ(crypto_scalarmult_base(ladder.data(), secret.data()), 0);
    // Stopping at the first mismatch, with the secret in the message, makes a random failure
    // repeatable.
    ASSERT_EQ(PairingKey::from_secret_bytes(secret).public_bytes(), ladder) << base::to_hex(secret);
  }
}

TEST(DevicePairingKeys, GeneratedKeysAgree) {
  auto a = PairingKey::generate();
  auto b = PairingKey::generate();
  EXPECT_NE(a.public_bytes(), b.public_bytes());
  auto ab = a.shared_secret(b.public_hex());
  auto ba = b.shared_secret(a.public_hex());
  ASSERT_TRUE(ab && ba);
  EXPECT_TRUE(*ab == *ba);
}

TEST(DevicePairingKeys, SmallOrderPeerKeysAreRefused) {
  // Points of order 1, 2, 4 and 8 and their non-canonical encodings: all give a zero result.
  const std::string_view kSmallOrder[] = {
      "0000000000000000000000000000000000000000000000000000000000000000",
      "0100000000000000000000000000000000000000000000000000000000000000",
      "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
      "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
  };
  // Clamped scalars are multiples of 8, so a point whose order divides 8 multiplies to the
  // identity whatever the secret. The result would then be known to anyone, which is why neither
  // entry point may return one.
  auto key = alice();
  for (auto point : kSmallOrder) {
    EXPECT_FALSE(key.shared_secret(point)) << point;
    EXPECT_FALSE(key.shared_secret_bytes(fixed<32>(point))) << point;
  }
}

TEST(DevicePairingKeys, PeerHexText) {
  std::string upper(kBobPublic);
  for (auto& c : upper) c = char(std::toupper(c));
  struct Case {
    std::string text;
    bool accepted;
  };
  // Space is trimmed only at the ends and exactly 64 digits must remain: 63 and 65 fail, a space
  // in the middle fails, and the 0x row has 64 characters but x is no digit. The Unicode spaces
  // take two or three bytes each in UTF-8, so dropping single ASCII space bytes would leave them
  // in place.
  const Case kCases[] = {
      {std::string(kBobPublic), true},
      {"  " + std::string(kBobPublic) + " \n", true},
      {"\t\u00a0\u3000" + std::string(kBobPublic) + "\u2028", true},
      {upper, true},
      {std::string(kBobPublic.substr(1)), false},
      {std::string(kBobPublic) + "0", false},
      {std::string(kBobPublic.substr(0, 30)) + " " + std::string(kBobPublic.substr(30)), false},
      {"0x" + std::string(kBobPublic.substr(2)), false},
      {"", false},
  };
  auto key = alice();
  for (const auto& c : kCases) {
    auto shared = key.shared_secret(c.text);
    EXPECT_EQ(shared.has_value(), c.accepted) << c.text;
    if (shared) {
      EXPECT_EQ(base::to_hex(shared->view()), kShared) << c.text;
    }
  }
}

struct SasCase {
  // The code is text, not a number, because a leading zero counts, as in 012449.
  std::string_view first, second, shared, code;
};

// Frozen from Python's cryptography (HKDF-SHA256 over the ordered keys and the secret).
const SasCase kSasCases[] = {
    {kAlicePublic, kBobPublic, kShared, "987275"},
    {"781faab908430150daccdd6f9d6c5086e34f73a93ebbaa271765e5036edfc519",
     "7b4e909bbe7ffe44c465a220037d608ee35897d31ef972f07f74892cb0f73f13",
     "0cd752303a04e818b09224e7793da564ac068d5f108f5556ce8ba483ede05a16", "012449"},
};

TEST(DevicePairingSas, KnownCodesInEitherOrder) {
  for (const auto& c : kSasCases) {
    auto first = fixed<32>(c.first), second = fixed<32>(c.second);
    auto shared = fixed<32>(c.shared);
    EXPECT_EQ(sas_code(first, second, shared), c.code);
    EXPECT_EQ(sas_code(second, first, shared), c.code);
    // The own key comes as bytes and the peer's as text, whose surrounding space must not reach
    // the derivation.
    EXPECT_EQ(sas_from_hex(first, " " + std::string(c.second) + "\n", shared), c.code);
    EXPECT_EQ(sas_from_hex(second, c.first, shared), c.code);
  }
}

TEST(DevicePairingSas, BothDevicesShowTheSameCode) {
  auto a = PairingKey::generate();
  auto b = PairingKey::generate();
  auto secret_a = a.shared_secret(b.public_hex());
  auto secret_b = b.shared_secret(a.public_hex());
  ASSERT_TRUE(secret_a && secret_b);
  auto code_a = sas_from_hex(a.public_bytes(), b.public_hex(), secret_a->view());
  auto code_b = sas_from_hex(b.public_bytes(), a.public_hex(), secret_b->view());
  // Needed before the comparison: two empty results would compare equal, and size() needs a value.
  ASSERT_TRUE(code_a);
  EXPECT_EQ(code_a->size(), 6u);
  EXPECT_EQ(code_a, code_b);
  EXPECT_FALSE(sas_from_hex(a.public_bytes(), b.public_hex().substr(2), secret_a->view()));
}

TEST(DevicePairingSeal, OpensPayloadSealedByAnIndependentImplementation) {
  // Frozen from Python: XChaCha20-Poly1305 (HChaCha20 + cryptography's ChaCha20Poly1305) under
  // HKDF(shared, "tavrin-msg:v1:device-transfer"), nonce 00..17.
  auto sealed = MUST(base::from_hex(
      "000102030405060708090a0b0c0d0e0f1011121314151617ca2b72d463d49da5c261cb61d06c5fe74424b72b"
      "f45024a5e78d469fb18e58e52cecffffd273ac"));
  // The 63 bytes are a 24-byte nonce, 23 bytes of ciphertext and a 16-byte tag.
  auto opened = open(fixed<32>(kShared), sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(base::as_text(*opened), "device transfer payload");
}

TEST(DevicePairingSeal, RoundTripsAndSizes) {
  auto key = fixed<32>(kShared);
  for (size_t size : {0, 1, 100, 70000}) {
    base::Bytes payload(size, 0x5c);
    auto sealed = seal(key, payload);
    EXPECT_EQ(sealed.size(), size + kSealOverhead);
    // A failed open would be an empty optional, which equals no payload, not even the empty one.
    EXPECT_EQ(open(key, sealed), payload) << size;
  }
  EXPECT_NE(seal(key, {}), seal(key, {}));  // fresh nonce each time
}

TEST(DevicePairingSeal, Refusals) {
  auto key = fixed<32>(kShared);
  auto sealed = seal(key, base::as_bytes("payload"));
  // Walks all 47 bytes, so the nonce (24), the ciphertext (7) and the tag (16) are each covered.
  for (size_t i = 0; i < sealed.size(); ++i) {
    auto damaged = sealed;
    damaged[i] ^= 0x01;
    EXPECT_FALSE(open(key, damaged)) << "byte " << i;
  }
  // 23 bytes are too few for the nonce; 39 hold a nonce but are one short of nonce plus tag.
  EXPECT_FALSE(open(key, base::Bytes(23, 0)));
  EXPECT_FALSE(open(key, base::ByteView(sealed).first(39)));
  auto other = key;
  other[0] ^= 1;
  EXPECT_FALSE(open(other, sealed));
}

TEST(DevicePairingHex, Forms) {
  EXPECT_EQ(core_crypto::device_pairing::hex(std::array<uint8_t, 2>{0x0a, 0xff}), "0aff");
  EXPECT_EQ(to_hex(std::array<uint8_t, 2>{0x0a, 0xff}), "0aff");
  // Empty text is valid and gives zero bytes, unlike the refusals below, which give no value at
  // all.
  EXPECT_EQ(from_hex(""), base::Bytes{});
  EXPECT_EQ(from_hex(" 0AfF\n"), (base::Bytes{0x0a, 0xff}));
  EXPECT_FALSE(from_hex("abc"));
  EXPECT_FALSE(from_hex("zz"));
  EXPECT_FALSE(from_hex("0a ff"));
  EXPECT_EQ(unhex32(kShared), fixed<32>(kShared));
  EXPECT_FALSE(unhex32(kShared.substr(2)));
  EXPECT_FALSE(unhex32(std::string(kShared) + "00"));
}

}  // namespace
