#include <gtest/gtest.h>

#include "base/encoding.h"
#include "bip143_vector.h"
#include "segwit_tx/ecdsa.h"
#include "segwit_tx/sighash.h"

namespace segwit_tx {
namespace {

using namespace segwit_tx::testing;

base::Bytes hex(std::string_view text) { return MUST(base::from_hex(text)); }

TEST(WitnessSignatures, StandardExampleSighashAndDeterministicSignature) {
  const auto tx = MUST(parse_transaction(hex(kUnsignedHex)));
  const auto digest = MUST(p2wpkh_sighash(tx, 1, hex(kSpentScriptHex), kSpentValue));
  EXPECT_EQ(base::to_hex(digest), kSighashHex);

  const auto key = base::Secret<32>::from(hex(kPrivateKeyHex));
  const auto signature = ecdsa_sign_der(key, digest);
  ASSERT_TRUE(signature.has_value());
  EXPECT_EQ(base::to_hex(*signature), kSignatureHex);
  EXPECT_TRUE(ecdsa_verify_der(*signature, hex(kPublicKeyHex), digest));
}

TEST(WitnessSignatures, SighashErrors) {
  const auto tx = MUST(parse_transaction(hex(kUnsignedHex)));
  EXPECT_EQ(p2wpkh_sighash(tx, 2, hex(kSpentScriptHex), kSpentValue).error(), Error::InputIndex);
  const std::string_view not_p2wpkh[] = {
      "0020000000c4a5cad46221b2a187905e5266362b99d5e91c6ce24d165dab93e86433",
      "00151d0f172a0ecb48aee1be1f2687d2963ae33f71a100",
      "01141d0f172a0ecb48aee1be1f2687d2963ae33f71a1",
      "",
  };
  for (auto script : not_p2wpkh)
    EXPECT_EQ(p2wpkh_sighash(tx, 1, hex(script), kSpentValue).error(), Error::NotP2wpkh) << script;
  // Another value or another hash type is another digest.
  const auto all = MUST(p2wpkh_sighash(tx, 1, hex(kSpentScriptHex), kSpentValue));
  EXPECT_NE(MUST(p2wpkh_sighash(tx, 1, hex(kSpentScriptHex), kSpentValue + 1)), all);
  for (uint32_t type : {kSighashNone, kSighashSingle, kSighashAll | kSighashAnyoneCanPay})
    EXPECT_NE(MUST(p2wpkh_sighash(tx, 1, hex(kSpentScriptHex), kSpentValue, type)), all);
}

TEST(WitnessSignatures, VerificationIsStrict) {
  const auto tx = MUST(parse_transaction(hex(kUnsignedHex)));
  const auto digest = MUST(p2wpkh_sighash(tx, 1, hex(kSpentScriptHex), kSpentValue));
  const auto signature = hex(kSignatureHex);
  const auto key = hex(kPublicKeyHex);

  auto other_digest = digest;
  other_digest[0] ^= 1;
  EXPECT_FALSE(ecdsa_verify_der(signature, key, other_digest));

  // The same signature with S replaced by n - S (high S) is refused. n - S computed in Python.
  const auto high_s = hex(
      "304502203609e17b84f6a7d30c80bfa610b5b4542f32a8a0d5447a12fb1366d7f01cc44a022100a8c56ab3bae7"
      "ccea9ebf906fcff170cb61b9c3bddb0c7f1133238e5ee9b75553");
  EXPECT_FALSE(ecdsa_verify_der(high_s, key, digest));

  // Not DER: a trailing byte, a truncated signature.
  auto trailing = signature;
  trailing.push_back(0x01);
  EXPECT_FALSE(ecdsa_verify_der(trailing, key, digest));
  EXPECT_FALSE(
      ecdsa_verify_der(base::ByteView(signature).first(signature.size() - 1), key, digest));

  // The key in uncompressed form (from python3-electrum) verifies too, and re-encodes to the
  // compressed form.
  const auto uncompressed = hex(
      "045476c2e83188368da1ff3e292e7acafcdb3566bb0ad253f62fc70f07aeee6357fd57dee6b46a6b010a3e4a70"
      "961ecf44a40e18b279ec9e9fba9c1dbc64896198");
  EXPECT_TRUE(ecdsa_verify_der(signature, uncompressed, digest));
  auto compressed = compressed_public_key(uncompressed);
  ASSERT_TRUE(compressed.has_value());
  EXPECT_EQ(base::to_hex(*compressed), kPublicKeyHex);
  EXPECT_FALSE(compressed_public_key(hex("02" + std::string(64, '0'))).has_value());
  auto bad_key = key;
  bad_key[0] = 0x05;
  EXPECT_FALSE(ecdsa_verify_der(signature, bad_key, digest));
}

TEST(WitnessSignatures, InvalidPrivateKeysDoNotSign) {
  const Hash256 digest{};
  EXPECT_FALSE(ecdsa_sign_der(base::Secret<32>{}, digest).has_value());
  const auto order = hex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");
  EXPECT_FALSE(ecdsa_sign_der(base::Secret<32>::from(order), digest).has_value());
}

}  // namespace
}  // namespace segwit_tx
