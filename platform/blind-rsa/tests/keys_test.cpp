/*
 * Checks reading, writing and generation of keys against fixed DER vectors and deliberately broken
 * input. Accepted keys are compared through the DER they write back, so two input encodings of one
 * key must give identical output. Refused input is listed in tables, each case named so that a
 * failure tells which one it was.
 */
#include "blind_rsa/keys.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "support.h"

namespace blind_rsa {
namespace {

using testing::hex;
using testing::oracle_key;

// Takes ownership of the key and frees it, so a freshly generated key can be passed straight in.
base::Bytes spki_of(EVP_PKEY* key) {
  int len = i2d_PUBKEY(key, nullptr);
  base::Bytes out(static_cast<size_t>(len));
  unsigned char* p = out.data();
  i2d_PUBKEY(key, &p);
  EVP_PKEY_free(key);
  return out;
}

TEST(PublicKey, ReadsSpkiAndPkcs1AndWritesSpki) {
  // Either encoding must come back as the same SPKI bytes: the input format is not remembered.
  for (const char* der : {oracle::kSpki, oracle::kPkcs1Public}) {
    auto key = PublicKey::from_der(hex(der));
    ASSERT_TRUE(key.has_value()) << display(key.error());
    EXPECT_EQ(key->modulus_bits(), 2048u);
    EXPECT_EQ(key->modulus_size(), 256u);
    EXPECT_EQ(base::to_hex(MUST(key->spki_der())), oracle::kSpki);
  }
}

TEST(PublicKey, RefusesWhatIsNotAUsableRsaKey) {
  base::Bytes spki = hex(oracle::kSpki);
  base::Bytes trailing = spki;
  trailing.push_back(0);
  // With the last byte gone, the outer DER length promises more than is there.
  base::Bytes truncated(spki.begin(), spki.end() - 1);
  struct Case {
    const char* name;
    base::Bytes der;
    Error error;
  } cases[] = {
      {"empty", {}, Error::InvalidKey},
      {"random bytes", base::Bytes(300, 0x5a), Error::InvalidKey},
      {"trailing byte", trailing, Error::InvalidKey},
      {"truncated", truncated, Error::InvalidKey},
      {"private key", hex(oracle::kPkcs8), Error::InvalidKey},
      {"P-256 key", spki_of(EVP_EC_gen("P-256")), Error::InvalidKey},
      {"1024-bit key", spki_of(EVP_RSA_gen(1024)), Error::UnsupportedKeySize},
  };
  // The P-256 key parses as a valid SPKI and is refused for its type. The 1024-bit key is real RSA
  // and fails only on size, hence its different error kind.
  for (const auto& c : cases) {
    auto key = PublicKey::from_der(c.der);
    ASSERT_FALSE(key.has_value()) << c.name;
    EXPECT_EQ(key.error(), c.error) << c.name;
  }
}

TEST(SecretKey, ReadsPkcs8AndPkcs1AndWritesPkcs8) {
  // Output is PKCS#8 for both inputs, and the public half must match the SPKI vector too.
  for (const char* der : {oracle::kPkcs8, oracle::kPkcs1Private}) {
    auto key = SecretKey::from_der(hex(der));
    ASSERT_TRUE(key.has_value()) << display(key.error());
    EXPECT_EQ(base::to_hex(MUST(key->pkcs8_der()).view()), oracle::kPkcs8);
    EXPECT_EQ(base::to_hex(MUST(key->public_key().spki_der())), oracle::kSpki);
  }
}

TEST(SecretKey, RefusesBrokenKeys) {
  // A byte inside the private exponent: the DER still parses, the key check fails.
  base::Bytes wrong_d = hex(oracle::kPkcs1Private);
  // PKCS#1 input has no outer wrapping, and changing a value byte leaves the DER lengths intact,
  // so parsing alone would accept the key.
  wrong_d[300] ^= 0x01;
  struct Case {
    const char* name;
    base::Bytes der;
  } cases[] = {
      {"empty", {}},
      {"random bytes", base::Bytes(1200, 0xa5)},
      {"public key", hex(oracle::kSpki)},
      {"inconsistent private exponent", wrong_d},
  };
  for (const auto& c : cases) {
    auto key = SecretKey::from_der(c.der);
    ASSERT_FALSE(key.has_value()) << c.name;
    EXPECT_EQ(key.error(), Error::InvalidKey) << c.name;
  }
}

TEST(SecretKey, GeneratesKeysThatRoundTrip) {
  const SecretKey& key = testing::other_key();
  EXPECT_EQ(key.public_key().modulus_bits(), 2048u);
  // Reading back runs the full key check on a generated key, which generate itself does not call.
  auto reread = SecretKey::from_der(MUST(key.pkcs8_der()).view());
  ASSERT_TRUE(reread.has_value());
  EXPECT_EQ(MUST(reread->public_key().spki_der()), MUST(key.public_key().spki_der()));
  // Guards against a generator that returns the fixed key.
  EXPECT_NE(MUST(key.public_key().spki_der()), MUST(oracle_key().public_key().spki_der()));

  // One size below the accepted range and one above; both are refused before any generation
  // starts.
  EXPECT_EQ(SecretKey::generate(1024).error(), Error::UnsupportedKeySize);
  EXPECT_EQ(SecretKey::generate(8192).error(), Error::UnsupportedKeySize);
}

}  // namespace
}  // namespace blind_rsa
