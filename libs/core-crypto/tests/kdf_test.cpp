/*
 * Checks HKDF-SHA256 key derivation against published vectors and against its own rules for salt
 * and info. A table drives the known answers: hex is decoded, passed to derive_key_custom_info,
 * and the 32-byte key is compared as hex text. Two further tests compare derived keys with each
 * other, so they need no frozen output. The tests share no mutable state and can run in any order.
 */
#include "core_crypto/kdf.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "base/testing/byte_fixtures.h"

namespace {

using core_crypto::kdf::derive_key_custom_info;

using base::testing::hex;

struct HkdfCase {
  const char* name;
  std::string_view ikm;
  // Absent and empty are separate inputs, hence the optional. Both A.3 rows expect one output,
  // because HMAC pads a short key with zeros to its 64-byte block.
  std::optional<std::string_view> salt;
  std::string_view info;
  // The first 32 bytes of the expected output; HKDF output is prefix-stable.
  std::string_view okm;
};

// RFC 5869 appendix A.1-A.3, plus an empty input key material (frozen from Python's hmac).
const HkdfCase kCases[] = {
    {"A.1", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c",
     "f0f1f2f3f4f5f6f7f8f9", "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf"},
    {"A.2",
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
     "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f"
     "404142434445464748494a4b4c4d4e4f",
     "606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f"
     "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f"
     "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf",
     "b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecf"
     "d0d1d2d3d4d5d6d7d8d9dadbdcdddedfe0e1e2e3e4e5e6e7e8e9eaebecedeeef"
     "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
     "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c"},
    {"A.3 empty salt", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "",
     "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d"},
    {"A.3 absent salt", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", std::nullopt, "",
     "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d"},
    {"empty input key material", "", std::nullopt,
     "74617672696e2d6d73673a76313a686973746f72792d6b6579",  // "tavrin-msg:v1:history-key"
     "27f313e59582b7bcf75b1ebd7a82b58057c8052109c3510edec88863c0b4ec5b"},
};

TEST(Kdf, KnownAnswers) {
  for (const auto& c : kCases) {
    // Owns the decoded bytes while the view below points at them; a view of a temporary made
    // inside the conditional would dangle.
    std::optional<base::Bytes> salt;
    if (c.salt) salt = hex(*c.salt);
    auto key = derive_key_custom_info(
        hex(c.ikm), salt ? std::optional<base::ByteView>(*salt) : std::nullopt, hex(c.info));
    EXPECT_EQ(base::to_hex(key.view()), c.okm) << c.name;
  }
}

TEST(Kdf, AbsentSaltIs32ZeroBytes) {
  const base::Bytes ikm(32, 0x42);
  const base::Bytes zeros(32, 0);
  auto absent =
      derive_key_custom_info(ikm, std::nullopt, base::as_bytes("tavrin-msg:v1:media-key"));
  auto explicit_zeros =
      derive_key_custom_info(ikm, base::ByteView(zeros), base::as_bytes("tavrin-msg:v1:media-key"));
  // Zero padding of the HMAC key turns a missing salt and 32 zero bytes into the same block, so
  // the derived keys must match.
  EXPECT_TRUE(absent.secret() == explicit_zeros.secret());
}

TEST(Kdf, InfoSeparatesKeys) {
  const base::Bytes ikm(32, 0x42);
  auto a = derive_key_custom_info(ikm, std::nullopt, base::as_bytes("tavrin-msg:v1:history-key"));
  auto b = derive_key_custom_info(ikm, std::nullopt, base::as_bytes("tavrin-msg:v1:media-key"));
  EXPECT_FALSE(a.secret() == b.secret());
}

}  // namespace
