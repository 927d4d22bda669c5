/*
 * Runs the blind-signature protocol end to end: prepare, blind, blind_sign, finalize, verify. One
 * test replays scripted random draws and compares each intermediate value with fixed vectors; the
 * others use fresh randomness and check properties or refusals. The refusal tests alter one
 * ingredient at a time and expect a specific error kind. The keys come from support.h and are
 * shared by the tests.
 */
#include "blind_rsa/blind_rsa.h"

#include <gtest/gtest.h>
#include <openssl/rsa.h>

#include "openssl.h"
#include "support.h"

namespace blind_rsa {
namespace {

using testing::hex;
using testing::oracle_key;
using testing::other_key;
using testing::ScriptedRandom;

const PublicKey& oracle_public() { return oracle_key().public_key(); }

// What a completed run leaves to verify: the prepared message with its randomizer, and the
// unblinded signature.
struct Issued {
  Prepared prepared;
  base::Bytes signature;
};

// Runs the protocol with fresh randomness. The signature covers prepared.message, not msg, so the
// same prepared message must go to both blind and finalize.
Issued issue(const SecretKey& key, base::ByteView msg) {
  Prepared prepared = prepare(msg);
  auto blinded = MUST(blind(key.public_key(), prepared.message));
  auto blind_sig = MUST(blind_sign(key, blinded.blinded_message));
  auto sig = MUST(finalize(key.public_key(), prepared.message, blind_sig, blinded.inverse));
  return {std::move(prepared), std::move(sig)};
}

// The whole protocol against values computed by an independent implementation.
TEST(BlindRsa, ReproducesTheOracleRun) {
  // The script follows the order of the draws: prepare takes the randomizer, then blind takes the
  // salt and after it the blinding factor. A change of order in the library fails here, even if
  // the result would still verify.
  ScriptedRandom random({hex(oracle::kRandomizer), hex(oracle::kSalt), hex(oracle::kBlindFactor)});
  Prepared prepared = prepare(hex(oracle::kMsg), random.fill());
  EXPECT_EQ(base::to_hex(prepared.randomizer), oracle::kRandomizer);
  EXPECT_EQ(prepared.message, prepared_message(prepared.randomizer, hex(oracle::kMsg)));

  auto blinded = blind(oracle_public(), prepared.message, random.fill());
  ASSERT_TRUE(blinded.has_value()) << display(blinded.error());
  // Catches a library that draws less than the script holds; surplus draws are reported by the
  // script itself.
  EXPECT_TRUE(random.used_up());
  EXPECT_EQ(base::to_hex(blinded->blinded_message), oracle::kBlinded);
  EXPECT_EQ(base::to_hex(blinded->inverse.view()), oracle::kInverse);

  auto blind_sig = blind_sign(oracle_key(), blinded->blinded_message);
  ASSERT_TRUE(blind_sig.has_value()) << display(blind_sig.error());
  EXPECT_EQ(base::to_hex(*blind_sig), oracle::kBlindSig);

  auto sig = finalize(oracle_public(), prepared.message, *blind_sig, blinded->inverse);
  ASSERT_TRUE(sig.has_value()) << display(sig.error());
  EXPECT_EQ(base::to_hex(*sig), oracle::kSignature);
  EXPECT_TRUE(verify(oracle_public(), prepared.message, *sig).has_value());
}

// A fresh signature is an ordinary RSASSA-PSS signature: checked here with OpenSSL's verifier
// told only the hash and letting it recover the salt length itself.
TEST(BlindRsa, FreshSignatureIsOrdinaryPss) {
  Issued token = issue(oracle_key(), base::as_bytes("hello"));
  // The oracle key has a 2048-bit modulus, and a signature is as long as the modulus: 2048 / 8 =
  // 256 bytes.
  ASSERT_EQ(token.signature.size(), 256u);

  detail::MdCtx md(EVP_MD_CTX_new());
  // Set by EVP_DigestVerifyInit and owned by md, so it must not be freed here.
  EVP_PKEY_CTX* pctx = nullptr;
  ASSERT_EQ(
      EVP_DigestVerifyInit(md.get(), &pctx, EVP_sha384(), nullptr, oracle_key().raw().pkey.get()),
      1);
  ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_AUTO), 1);
  // Takes the prepared message unhashed and applies SHA-384 itself; passing a digest would hash
  // twice.
  EXPECT_EQ(EVP_DigestVerify(md.get(), token.signature.data(), token.signature.size(),
                             token.prepared.message.data(), token.prepared.message.size()),
            1);
}

TEST(BlindRsa, FreshBlindingsOfOneMessageDiffer) {
  Prepared a = prepare(base::as_bytes("same"));
  Prepared b = prepare(base::as_bytes("same"));
  EXPECT_NE(a.randomizer, b.randomizer);
  // Both calls blind a.message, so a difference can only come from the salt and factor drawn
  // inside blind, not from the randomizer.
  auto blind_a = MUST(blind(oracle_public(), a.message));
  auto blind_b = MUST(blind(oracle_public(), a.message));
  EXPECT_NE(blind_a.blinded_message, blind_b.blinded_message);
  EXPECT_NE(blind_a.inverse, blind_b.inverse);
}

TEST(BlindRsa, BlindRefusesABrokenRandomSource) {
  // All zeros never gives a factor of at least 1, all ones never one below n.
  for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xff}}) {
    // Counts calls to the source, to show that blind gives up after a bounded number of tries
    // instead of looping forever.
    int draws = 0;
    RandomFill source = [&](std::span<uint8_t> out) {
      ++draws;
      std::fill(out.begin(), out.end(), fill);
    };
    auto blinded = blind(oracle_public(), base::as_bytes("m"), source);
    ASSERT_FALSE(blinded.has_value());
    EXPECT_EQ(blinded.error(), Error::InvalidBlind);
    // One draw for the salt, which accepts any bytes, then 64 refused draws for the blinding
    // factor.
    EXPECT_EQ(draws, 1 + 64);
  }
}

TEST(BlindRsa, BlindSignRefusesBadBlindedMessages) {
  // One byte below and one above the 256-byte modulus: the length must match exactly, even though
  // the value itself would be in range.
  EXPECT_EQ(blind_sign(oracle_key(), base::Bytes(255, 1)).error(), Error::UnexpectedInputSize);
  EXPECT_EQ(blind_sign(oracle_key(), base::Bytes(257, 1)).error(), Error::UnexpectedInputSize);
  // The right length, but 2^2048 - 1 is larger than the modulus, so this fails on range and not on
  // size.
  EXPECT_EQ(blind_sign(oracle_key(), base::Bytes(256, 0xff)).error(), Error::InvalidInput);
  // n itself is the smallest value out of range.
  base::Bytes n(256);
  // Padded to the full 256 bytes so that the length check passes and the range check is what
  // refuses it.
  BN_bn2binpad(oracle_key().raw().n.get(), n.data(), 256);
  EXPECT_EQ(blind_sign(oracle_key(), n).error(), Error::InvalidInput);
}

TEST(BlindRsa, FinalizeRefusesWhatDoesNotUnblindToASignature) {
  Prepared prepared = prepare(base::as_bytes("first"));
  auto blinded = MUST(blind(oracle_public(), prepared.message));
  auto blind_sig = MUST(blind_sign(oracle_key(), blinded.blinded_message));

  // A second complete run on the same key. Its values are valid among themselves, so the mixed
  // pairs below fail only because they belong to different runs.
  Prepared second = prepare(base::as_bytes("second"));
  auto second_blinded = MUST(blind(oracle_public(), second.message));
  auto second_sig = MUST(blind_sign(oracle_key(), second_blinded.blinded_message));

  base::Bytes other_msg = prepared.message;
  // Flips one bit at the end of the message and leaves the randomizer at its front as it was.
  other_msg.back() ^= 1;
  base::Bytes short_sig(blind_sig.begin(), blind_sig.end() - 1);

  EXPECT_EQ(finalize(oracle_public(), prepared.message, second_sig, blinded.inverse).error(),
            Error::InvalidSignature);
  EXPECT_EQ(finalize(oracle_public(), prepared.message, blind_sig, second_blinded.inverse).error(),
            Error::InvalidSignature);
  EXPECT_EQ(finalize(oracle_public(), other_msg, blind_sig, blinded.inverse).error(),
            Error::InvalidSignature);
  EXPECT_EQ(finalize(oracle_public(), prepared.message, short_sig, blinded.inverse).error(),
            Error::UnexpectedInputSize);
  // The blind signature of another issuer, and this issuer's one checked under another key.
  auto foreign = MUST(blind_sign(
      other_key(), MUST(blind(other_key().public_key(), prepared.message)).blinded_message));
  EXPECT_EQ(finalize(oracle_public(), prepared.message, foreign, blinded.inverse).error(),
            Error::InvalidSignature);
  EXPECT_EQ(
      finalize(other_key().public_key(), prepared.message, blind_sig, blinded.inverse).error(),
      Error::InvalidSignature);
  // The untouched inputs still succeed, which shows that each refusal above came from the altered
  // ingredient.
  EXPECT_TRUE(finalize(oracle_public(), prepared.message, blind_sig, blinded.inverse).has_value());
}

TEST(BlindRsa, VerifyRefusesAlteredTokens) {
  Issued token = issue(oracle_key(), base::as_bytes("token"));
  base::Bytes flipped = token.signature;
  flipped[100] ^= 0x10;
  base::Bytes other_msg = token.prepared.message;
  other_msg[0] ^= 1;  // another randomizer
  base::Bytes longer = token.signature;
  // A leading zero leaves the number unchanged but makes it 257 bytes long, so this tests the
  // length. Here verify answers InvalidSignature, where finalize reports UnexpectedInputSize for a
  // wrong length.
  longer.insert(longer.begin(), 0);

  // The unaltered token must pass first, or the refusals below would prove nothing.
  EXPECT_TRUE(verify(oracle_public(), token.prepared.message, token.signature).has_value());
  EXPECT_EQ(verify(oracle_public(), token.prepared.message, flipped).error(),
            Error::InvalidSignature);
  EXPECT_EQ(verify(oracle_public(), other_msg, token.signature).error(), Error::InvalidSignature);
  EXPECT_EQ(verify(oracle_public(), token.prepared.message, longer).error(),
            Error::InvalidSignature);
  EXPECT_EQ(verify(other_key().public_key(), token.prepared.message, token.signature).error(),
            Error::InvalidSignature);
}

}  // namespace
}  // namespace blind_rsa
