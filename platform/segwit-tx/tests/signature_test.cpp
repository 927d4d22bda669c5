/*
 * Checks the digests that witness inputs sign, and the ECDSA signing and verification over them,
 * against published examples. The usual path is to parse a transaction from hex, compute the
 * digest for one input from its script and amount, sign that digest and compare the DER bytes
 * exactly. The other tests take one valid digest or signature, change a single thing and expect an
 * error, a different digest or a refusal. The tests share constants but no mutable state, so they
 * can run in any order.
 */
#include <gtest/gtest.h>

#include "base/encoding.h"
#include "base/testing/byte_fixtures.h"
#include "bip143_vector.h"
#include "segwit_tx/ecdsa.h"
#include "segwit_tx/sighash.h"

namespace segwit_tx {
namespace {

using namespace segwit_tx::testing;

using base::testing::hex;

TEST(WitnessSignatures, StandardExampleSighashAndDeterministicSignature) {
  const auto tx = MUST(parse_transaction(hex(kUnsignedHex)));
  // Input 1 is the P2WPKH one. The hash type is left to its default, which has to be SIGHASH_ALL
  // for the example's digest to come out.
  const auto digest = MUST(p2wpkh_sighash(tx, 1, hex(kSpentScriptHex), kSpentValue));
  EXPECT_EQ(base::to_hex(digest), kSighashHex);

  const auto key = base::Secret<32>::from(hex(kPrivateKeyHex));
  // An exact comparison works because the nonce is derived from key and digest; with a random
  // nonce each run would give other, equally valid bytes.
  const auto signature = ecdsa_sign_der(key, digest);
  // Stops the test here on failure, since the lines below dereference the result.
  ASSERT_TRUE(signature.has_value());
  EXPECT_EQ(base::to_hex(*signature), kSignatureHex);
  EXPECT_TRUE(ecdsa_verify_der(*signature, hex(kPublicKeyHex), digest));
}

// The P2SH-P2WSH example of the standard: one input signed under each of the six hash types,
// by six keys, with deterministic nonces (two of them with a high R, which the signer keeps).
TEST(WitnessSignatures, EveryHashTypeOfTheMultisigExample) {
  const auto tx = MUST(parse_transaction(
      hex("010000000136641869ca081e70f394c6948e8af409e18b619df2ed74aa106c1ca29787b96e0100000000ffff"
          "ffff0200e9a435000000001976a914389ffce9cd9ae88dcc0631e88a821ffdbe9bfe2688acc0832f050000"
          "00001976a9147480a33f950689af511e6e84c138dbbd3c3ee41588ac00000000")));
  // A 6-of-6 multisig: 56 (OP_6), six pushes of 0x21 = 33 key bytes, 56 again and ae
  // (OP_CHECKMULTISIG), so 3 + 6 * 34 = 207 bytes.
  const auto witness_script = hex(
      "56210307b8ae49ac90a048e9b53357a2354b3334e9c8bee813ecb98e99a7e07e8c3ba32103b28f0c28bfab5455"
      "4ae8c658ac5c3e0ce6e79ad336331f78c428dd43eea8449b21034b8113d703413d57761b8b9781957b8c0ac1df"
      "e69f492580ca4195f50376ba4a21033400f6afecb833092a9a21cfdf1ed1376e58c5d1f47de74683123987e967"
      "a8f42103a6d48b1131e94ba04d9737d61acdaa1322008af9602b3b14862c07a1789aac162102d8b661b0b3302e"
      "e2f162b09e07a55ad5dfbe673a9f01d9f0c19617681024306b56ae");
  const uint64_t value = 987654321;
  // The low bits choose ALL (1), NONE (2) or SINGLE (3), and 0x80 adds ANYONECANPAY. In the 0x81
  // and 0x82 rows R starts with fb and a5; DER integers are signed, so a 00 goes in front and the
  // signature takes 71 bytes (3045...) instead of 70 (3044...).
  const struct {
    uint32_t type;
    std::string_view sighash, key, signature;
  } cases[] = {
      {0x01, "185c0be5263dce5b4bb50a047973c1b6272bfbd0103a89444597dc40b248ee7c",
       "730fff80e1413068a05b57d6a58261f07551163369787f349438ea38ca80fac6",
       "304402206ac44d672dac41f9b00e28f4df20c52eeb087207e8d758d76d92c6fab3b73e2b0220367750dbbe19"
       "290069cba53d096f44530e4f98acaa594810388cf7409a1870ce"},
      {0x02, "e9733bc60ea13c95c6527066bb975a2ff29a925e80aa14c213f686cbae5d2f36",
       "11fa3d25a17cbc22b29c44a484ba552b5a53149d106d3d853e22fdd05a2d8bb3",
       "3044022068c7946a43232757cbdf9176f009a928e1cd9a1a8c212f15c1e11ac9f2925d9002205b75f937ff2f"
       "9f3c1246e547e54f62e027f64eefa2695578cc6432cdabce2715"},
      {0x03, "1e1f1c303dc025bd664acb72e583e933fae4cff9148bf78c157d1e8f78530aea",
       "77bf4141a87d55bdd7f3cd0bdccf6e9e642935fec45f2f30047be7b799120661",
       "3044022059ebf56d98010a932cf8ecfec54c48e6139ed6adb0728c09cbe1e4fa0915302e022007cd986c8fa8"
       "70ff5d2b3a89139c9fe7e499259875357e20fcbb15571c767954"},
      {0x81, "2a67f03e63a6a422125878b40b82da593be8d4efaafe88ee528af6e5a9955c6e",
       "14af36970f5025ea3e8b5542c0f8ebe7763e674838d08808896b63c3351ffe49",
       "3045022100fbefd94bd0a488d50b79102b5dad4ab6ced30c4069f1eaa69a4b5a763414067e02203156c6a5c9"
       "cf88f91265f5a942e96213afae16d83321c8b31bb342142a14d163"},
      {0x82, "781ba15f3779d5542ce8ecb5c18716733a5ee42a6f51488ec96154934e2c890a",
       "fe9a95c19eef81dde2b95c1284ef39be497d128e2aa46916fb02d552485e0323",
       "3045022100a5263ea0553ba89221984bd7f0b13613db16e7a70c549a86de0cc0444141a407022005c360ef0a"
       "e5a5d4f9f2f87a56c1546cc8268cab08c73501d6b3be2e1e1a8a08"},
      {0x83, "511e8e52ed574121fc1b654970395502128263f62662e076dc6baf05c2e6a99b",
       "428a7aee9f0c2af0cd19af3cf1c78149951ea528726989b2e83e4778d2c3f890",
       "30440220525406a1482936d5a21888260dc165497a90a15669636d8edca6b9fe490d309c022032af0c646a34"
       "a44d1f4576bf6a4a74b67940f8faa84c7df9abe12a01a11e2b47"},
  };
  for (const auto& c : cases) {
    // Prints the type in decimal on a failure, so 0x81 shows as 129.
    SCOPED_TRACE(c.type);
    // Takes the witness script itself, whereas p2wpkh_sighash is given the spent output's script.
    const auto digest = MUST(witness_v0_sighash(tx, 0, witness_script, value, c.type));
    EXPECT_EQ(base::to_hex(digest), c.sighash);
    const auto signature = ecdsa_sign_der(base::Secret<32>::from(hex(c.key)), digest);
    ASSERT_TRUE(signature.has_value());
    EXPECT_EQ(base::to_hex(*signature), c.signature);
  }
}

TEST(WitnessSignatures, SighashErrors) {
  const auto tx = MUST(parse_transaction(hex(kUnsignedHex)));
  // The transaction has inputs 0 and 1, so 2 is the first index past the end.
  EXPECT_EQ(p2wpkh_sighash(tx, 2, hex(kSpentScriptHex), kSpentValue).error(), Error::InputIndex);
  // In order: a 32-byte program (P2WSH), a 21-byte program, a script of the right length whose
  // first byte is 01 instead of 00, and an empty script.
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
  // One satoshi more must change the digest: version 0 witness digests commit to the amount being
  // spent.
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
  // A single flipped bit is enough to make the signature belong to another message.
  other_digest[0] ^= 1;
  EXPECT_FALSE(ecdsa_verify_der(signature, key, other_digest));

  // The same signature with S replaced by n - S (high S) is refused. n - S computed in Python.
  const auto high_s = hex(
      "304502203609e17b84f6a7d30c80bfa610b5b4542f32a8a0d5447a12fb1366d7f01cc44a022100a8c56ab3bae7"
      "ccea9ebf906fcff170cb61b9c3bddb0c7f1133238e5ee9b75553");
  // The equation holds for n - S as well as for S, so accepting both would give one message two
  // valid signatures from the same nonce. Here S begins with a8, above half the order.
  EXPECT_FALSE(ecdsa_verify_der(high_s, key, digest));

  // Not DER: a trailing byte, a truncated signature.
  auto trailing = signature;
  // 01 is also the hash type that a witness signature ends with, so a caller has to strip that
  // byte before verifying.
  trailing.push_back(0x01);
  EXPECT_FALSE(ecdsa_verify_der(trailing, key, digest));
  // The header 30 44 promises 68 more bytes, but only 67 are left.
  EXPECT_FALSE(
      ecdsa_verify_der(base::ByteView(signature).first(signature.size() - 1), key, digest));

  // The key in uncompressed form (from python3-electrum) verifies too, and re-encodes to the
  // compressed form.
  const auto uncompressed = hex(
      "045476c2e83188368da1ff3e292e7acafcdb3566bb0ad253f62fc70f07aeee6357fd57dee6b46a6b010a3e4a70"
      "961ecf44a40e18b279ec9e9fba9c1dbc64896198");
  EXPECT_TRUE(ecdsa_verify_der(signature, uncompressed, digest));
  // The last byte of Y is 98, an even number, so the compressed prefix is 02.
  auto compressed = compressed_public_key(uncompressed);
  ASSERT_TRUE(compressed.has_value());
  EXPECT_EQ(base::to_hex(*compressed), kPublicKeyHex);
  // Right length and prefix, but X = 0 has no point on the curve, so a check of the form alone
  // would not catch it.
  EXPECT_FALSE(compressed_public_key(hex("02" + std::string(64, '0'))).has_value());
  auto bad_key = key;
  // 05 is not a public key prefix; the X coordinate after it is unchanged.
  bad_key[0] = 0x05;
  EXPECT_FALSE(ecdsa_verify_der(signature, bad_key, digest));
}

TEST(WitnessSignatures, InvalidPrivateKeysDoNotSign) {
  const Hash256 digest{};
  EXPECT_FALSE(ecdsa_sign_der(base::Secret<32>{}, digest).has_value());
  // The order n of the curve. Valid private keys run from 1 to n - 1, so this is the smallest
  // value that is too large.
  const auto order = hex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");
  EXPECT_FALSE(ecdsa_sign_der(base::Secret<32>::from(order), digest).has_value());
}

}  // namespace
}  // namespace segwit_tx
