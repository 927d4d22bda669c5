/*
 * Tests the issuer key's DER forms, its loading, blind signing and the verification of tokens.
 * OpenSSL is called directly as an independent reader and writer of the key forms. Tokens are made
 * by running the client and the issuer halves together, and the refusal tests then vary one input
 * at a time.
 */
#include "messenger_tokens/issuer.h"

#include <gtest/gtest.h>
#include <openssl/encoder.h>
#include <openssl/x509.h>

#include "messenger_tokens/client.h"
#include "support.h"

namespace messenger_tokens {
namespace {

using testing::issuer;
using testing::other_issuer;
using testing::public_der;
using Kind = TokenError::Kind;

// The key in another DER form: "type-specific" gives PKCS#1 RSAPrivateKey / RSAPublicKey.
base::Bytes reencode(base::ByteView pkcs8, int selection) {
  // d2i functions advance the pointer they are given, so a local copy is passed.
  const unsigned char* p = pkcs8.data();
  EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(pkcs8.size()));
  OSSL_ENCODER_CTX* ctx =
      OSSL_ENCODER_CTX_new_for_pkey(key, selection, "DER", "type-specific", nullptr);
  unsigned char* data = nullptr;
  size_t len = 0;
  base::Bytes out;
  // With data null on entry, the encoder allocates the buffer, which is freed below. If encoding
  // fails the result stays empty, and the callers assert on that.
  if (ctx != nullptr && OSSL_ENCODER_to_data(ctx, &data, &len) == 1) out.assign(data, data + len);
  OPENSSL_free(data);
  OSSL_ENCODER_CTX_free(ctx);
  EVP_PKEY_free(key);
  return out;
}

// Runs the whole exchange for a fixed 32-byte message. The state is moved only in the last step,
// because signing still needs its blinded message.
Token issue(const Issuer& key) {
  auto pub = public_der(key);
  ClientState state = MUST(blind(pub, base::Bytes(32, 9)));
  auto blind_sig = MUST(key.blind_sign(state.blinded_message));
  return MUST(finalize(pub, blind_sig, std::move(state)));
}

TEST(Issuer, KeyFormsAreSpkiAndPkcs8) {
  auto pub = public_der(issuer());
  const unsigned char* p = pub.data();
  // d2i_PUBKEY reads only SubjectPublicKeyInfo, so a PKCS#1 public key would give null here.
  EVP_PKEY* parsed = d2i_PUBKEY(nullptr, &p, static_cast<long>(pub.size()));
  ASSERT_NE(parsed, nullptr);
  EXPECT_TRUE(EVP_PKEY_is_a(parsed, "RSA"));
  EXPECT_EQ(EVP_PKEY_get_bits(parsed), 2048);
  EVP_PKEY_free(parsed);

  auto secret = MUST(issuer().secret_der());
  p = secret.data();
  // This parser accepts only the PKCS#8 wrapper, so a bare RSAPrivateKey would fail.
  PKCS8_PRIV_KEY_INFO* info =
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(secret.size()));
  ASSERT_NE(info, nullptr);
  PKCS8_PRIV_KEY_INFO_free(info);
}

TEST(Issuer, ReloadsFromPkcs8AndPkcs1) {
  auto secret = MUST(issuer().secret_der());
  base::Bytes pkcs1 = reencode(secret.view(), EVP_PKEY_KEYPAIR);
  ASSERT_FALSE(pkcs1.empty());
  for (base::ByteView der : {secret.view(), base::ByteView(pkcs1)}) {
    auto reloaded = Issuer::from_secret_der(der);
    ASSERT_TRUE(reloaded.has_value()) << display(reloaded.error());
    EXPECT_EQ(public_der(*reloaded), public_der(issuer()));
    // Whichever form was loaded, the export is the same PKCS#8 bytes.
    EXPECT_EQ(MUST(reloaded->secret_der()), secret);
    // A token signed with the reloaded key must verify under the original public key, which shows
    // that the private half survived too.
    EXPECT_TRUE(verify(public_der(issuer()), issue(*reloaded)));
  }
}

// The public key case is well-formed DER of the wrong type, so parsing as DER alone must not be
// enough.
TEST(Issuer, RefusesKeysThatDoNotLoad) {
  struct Case {
    const char* name;
    base::Bytes der;
  } cases[] = {
      {"empty", {}},
      {"garbage", base::Bytes(1190, 0x33)},
      {"public key", public_der(issuer())},
  };
  for (const auto& c : cases) {
    auto loaded = Issuer::from_secret_der(c.der);
    ASSERT_FALSE(loaded.has_value()) << c.name;
    EXPECT_EQ(loaded.error().kind, Kind::Rsa) << c.name;
  }
}

// A 2048-bit modulus takes 2048 / 8 = 256 bytes, so 0 and 255 bytes have the wrong size. 256 bytes
// of 0xff have the right size but form a number that is not below any such modulus, hence the
// different error.
TEST(Issuer, BlindSignRefusesWhatIsNotABlindedMessage) {
  struct Case {
    base::Bytes blinded;
    blind_rsa::Error error;
  } cases[] = {
      {{}, blind_rsa::Error::UnexpectedInputSize},
      {base::Bytes(255, 1), blind_rsa::Error::UnexpectedInputSize},
      {base::Bytes(256, 0xff), blind_rsa::Error::InvalidInput},
  };
  for (const auto& c : cases) {
    auto sig = issuer().blind_sign(c.blinded);
    ASSERT_FALSE(sig.has_value());
    EXPECT_EQ(sig.error(), TokenError::rsa(c.error));
  }
  // Development mode signs any body the library accepts, including one nobody blinded.
  EXPECT_TRUE(issuer().blind_sign(base::Bytes(256, 0x01)).has_value());
}

TEST(Issuer, VerifyTable) {
  const Token token = issue(issuer());
  auto pub = public_der(issuer());
  base::Bytes pkcs1_pub = reencode(MUST(issuer().secret_der()).view(), EVP_PKEY_PUBLIC_KEY);
  ASSERT_FALSE(pkcs1_pub.empty());

  Token no_randomizer = token;
  no_randomizer.randomizer.reset();
  Token other_nonce = token;
  // Flips the lowest bit, turning the first byte from 9 into 8; one changed bit must be enough to
  // fail.
  other_nonce.nonce[0] ^= 1;
  Token other_randomizer = token;
  (*other_randomizer.randomizer)[0] ^= 1;
  Token bad_sig = token;
  bad_sig.sig[10] ^= 1;
  Token short_sig = token;
  // Leaves 255 of the 256 bytes, so the length is wrong while the remaining bytes are genuine.
  short_sig.sig.pop_back();

  struct Case {
    const char* name;
    base::Bytes key;
    Token token;
    bool valid;
  } cases[] = {
      {"issued token", pub, token, true},
      {"PKCS#1 public key", pkcs1_pub, token, true},
      {"no randomizer", pub, no_randomizer, false},
      {"other nonce", pub, other_nonce, false},
      {"other randomizer", pub, other_randomizer, false},
      {"altered signature", pub, bad_sig, false},
      {"short signature", pub, short_sig, false},
      {"other issuer", public_der(other_issuer()), token, false},
      {"key that does not parse", base::Bytes(294, 0x17), token, false},
  };
  // The two accepted rows hold the same token under both forms of the public key; each other row
  // changes one thing from the first.
  for (const auto& c : cases) EXPECT_EQ(verify(c.key, c.token), c.valid) << c.name;
}

}  // namespace
}  // namespace messenger_tokens
