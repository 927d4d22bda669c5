/*
 * Runs the whole token flow against real RSA keys from the test support: blind makes a client
 * state, the issuer signs its blinded message, finalize turns that signature into a token, and
 * verify checks it. Finalize takes the state by move, so a test copies what it needs from the
 * state first and blinds again for each further attempt. The failing cases pin which error kind a
 * bad key, a foreign signature or a short signature gives.
 */
#include <gtest/gtest.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "messenger_tokens/client.h"
#include "messenger_tokens/issuer.h"
#include "support.h"

namespace messenger_tokens {
namespace {

using testing::issuer;
using testing::other_issuer;
using testing::public_der;
using Kind = TokenError::Kind;

const base::Bytes kMessage(32, 0x42);

// Checks with OpenSSL's plain RSASSA-PSS verifier: SHA-384, MGF1-SHA-384, 48-byte salt.
bool openssl_pss_verify(base::ByteView spki, base::ByteView message, base::ByteView sig) {
  // d2i_PUBKEY advances the pointer it is given, so it gets a local copy.
  const unsigned char* p = spki.data();
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size()));
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  // The chain stops at the first failure, so a key that did not parse is never used and counts as
  // a failed check. EVP_DigestVerifyInit sets pctx, which belongs to md and must not be freed on
  // its own.
  bool ok = key != nullptr && md != nullptr &&
            EVP_DigestVerifyInit(md, &pctx, EVP_sha384(), nullptr, key) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
            EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha384()) == 1 &&
            EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, 48) == 1 &&
            EVP_DigestVerify(md, sig.data(), sig.size(), message.data(), message.size()) == 1;
  // Both free functions accept null, so this also serves the paths where parsing or allocation
  // failed.
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(key);
  return ok;
}

TEST(TokenError, DisplayTexts) {
  EXPECT_EQ(display(TokenError::rsa(blind_rsa::Error::InvalidSignature)),
            "blind-rsa error: invalid signature");
  EXPECT_EQ(display(TokenError::of(Kind::Encoding)), "bad encoding");
  EXPECT_EQ(display(TokenError::of(Kind::DoubleSpend)), "token already spent");
  EXPECT_EQ(display(TokenError::of(Kind::Invalid)), "invalid token");
}

TEST(TokenError, DebugTextsNameTheKind) {
  EXPECT_EQ(debug(TokenError::rsa(blind_rsa::Error::InvalidSignature)),
            R"(Rsa("invalid signature"))");
  // A reason holding quotes must come out escaped inside the quoted debug text.
  EXPECT_EQ(debug(TokenError{Kind::Rsa, "a \"quoted\" reason"}),
            R"(Rsa("a \"quoted\" reason"))");
  EXPECT_EQ(debug(TokenError::of(Kind::Encoding)), "Encoding");
  EXPECT_EQ(debug(TokenError::of(Kind::DoubleSpend)), "DoubleSpend");
  EXPECT_EQ(debug(TokenError::of(Kind::Invalid)), "Invalid");
}

TEST(Tokens, IssuedTokenVerifies) {
  auto pub = public_der(issuer());
  ClientState state = MUST(blind(pub, kMessage));
  EXPECT_EQ(state.blinded_message.size(), 256u);
  EXPECT_EQ(state.blinded_message, state.blinding.blinded_message);
  EXPECT_EQ(state.blinding.secret.size(), 256u);
  EXPECT_EQ(state.message, kMessage);
  // Copied now because finalize consumes the state below, and the token must carry this same
  // value.
  const auto randomizer = state.blinding.randomizer;

  auto blind_sig = MUST(issuer().blind_sign(state.blinded_message));
  EXPECT_EQ(blind_sig.size(), 256u);
  auto token = finalize(pub, blind_sig, std::move(state));
  ASSERT_TRUE(token.has_value()) << display(token.error());
  EXPECT_EQ(token->nonce, kMessage);
  EXPECT_EQ(token->sig.size(), 256u);
  EXPECT_EQ(token->randomizer, randomizer);

  EXPECT_TRUE(verify(pub, *token));
  // The signature covers the randomizer followed by the message. A plain PSS verifier therefore
  // accepts that concatenation and refuses the bare message.
  base::Bytes signed_bytes(randomizer.begin(), randomizer.end());
  base::append(signed_bytes, kMessage);
  EXPECT_TRUE(openssl_pss_verify(pub, signed_bytes, token->sig));
  EXPECT_FALSE(openssl_pss_verify(pub, kMessage, token->sig));
}

TEST(Tokens, OneMessageBlindsDifferentlyEachTime) {
  auto pub = public_der(issuer());
  ClientState a = MUST(blind(pub, kMessage));
  ClientState b = MUST(blind(pub, kMessage));
  EXPECT_NE(a.blinding.randomizer, b.blinding.randomizer);
  EXPECT_NE(a.blinded_message, b.blinded_message);
}

TEST(Tokens, KeyThatDoesNotParseIsAnEncodingError) {
  // DER public keys start with a SEQUENCE tag, 0x30, so a run of 0x17 bytes fails at the first
  // byte.
  const base::Bytes garbage(294, 0x17);
  auto blinded = blind(garbage, kMessage);
  ASSERT_FALSE(blinded.has_value());
  EXPECT_EQ(blinded.error(), TokenError::of(Kind::Encoding));

  auto pub = public_der(issuer());
  ClientState state = MUST(blind(pub, kMessage));
  auto blind_sig = MUST(issuer().blind_sign(state.blinded_message));
  // State and signature are both good here, which leaves the key as the sole cause of the error.
  auto token = finalize(garbage, blind_sig, std::move(state));
  ASSERT_FALSE(token.has_value());
  EXPECT_EQ(token.error(), TokenError::of(Kind::Encoding));
}

TEST(Tokens, FinalizeRefusesMismatchedSignatures) {
  auto pub = public_der(issuer());
  ClientState first = MUST(blind(pub, kMessage));
  ClientState second = MUST(blind(pub, kMessage));
  // The signatures are fetched before any finalize call, while the states still hold their blinded
  // messages.
  auto second_sig = MUST(issuer().blind_sign(second.blinded_message));
  auto first_sig = MUST(issuer().blind_sign(first.blinded_message));
  ClientState first_again = MUST(blind(pub, kMessage));
  auto again_sig = MUST(issuer().blind_sign(first_again.blinded_message));

  const TokenError refused = TokenError::rsa(blind_rsa::Error::InvalidSignature);
  // Another token's blind signature.
  EXPECT_EQ(finalize(pub, second_sig, std::move(first)).error(), refused);
  // Another issuer's key than the one the message was blinded for.
  EXPECT_EQ(finalize(public_der(other_issuer()), again_sig, std::move(first_again)).error(),
            refused);
  // A truncated answer.
  base::Bytes short_sig(first_sig.begin(), first_sig.end() - 1);
  // 255 bytes instead of 256. This signature also belongs to the other state, so the expected
  // error shows that the length is judged before the signature itself.
  EXPECT_EQ(finalize(pub, short_sig, std::move(second)).error(),
            TokenError::rsa(blind_rsa::Error::UnexpectedInputSize));
}

}  // namespace
}  // namespace messenger_tokens
