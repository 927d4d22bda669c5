/*
 * Runs encrypt and decrypt, the calls that return a new buffer, against the XChaCha20-Poly1305
 * draft vector, then against inputs they must refuse. The sealed form is the ciphertext followed
 * by a 16-byte tag. The refusals pin an order: empty associated data is reported ahead of a bad
 * nonce length, and a message that does not authenticate gets DecryptionFailed.
 */
#include "core_crypto/aead.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "base/testing/byte_fixtures.h"
#include "core_crypto/random.h"

namespace {

using namespace core_crypto::aead;

using base::testing::hex;

// The text must decode to at least kKeySize bytes, as the span does not check what lies behind the
// pointer. It points into the temporary from hex, which lives until the return expression has been
// evaluated.
AeadKey key_from_hex(std::string_view text) {
  return AeadKey(std::span<const uint8_t, kKeySize>(hex(text).data(), kKeySize));
}

// draft-irtf-cfrg-xchacha-03, appendix A.3.1.
constexpr std::string_view kDraftKey =
    "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f";
constexpr std::string_view kDraftNonce = "404142434445464748494a4b4c4d4e4f5051525354555657";
constexpr std::string_view kDraftAad = "50515253c0c1c2c3c4c5c6c7";
constexpr std::string_view kDraftPlaintext =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
    "sunscreen would be it.";
constexpr std::string_view kDraftCiphertext =
    "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb"
    "731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c216cb96b72e1213b452"
    "2f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff9"
    "21f9664c97637da9768812f615c68b13b52e";
constexpr std::string_view kDraftTag = "c0875924c1c7987947deafd8780acf49";

TEST(Aead, MatchesTheDraftVector) {
  auto key = key_from_hex(kDraftKey);
  auto sealed = encrypt(key, hex(kDraftNonce), hex(kDraftAad), base::as_bytes(kDraftPlaintext));
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(base::to_hex(*sealed), std::string(kDraftCiphertext) + std::string(kDraftTag));

  auto opened = decrypt(key, hex(kDraftNonce), hex(kDraftAad), *sealed);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(base::as_text(*opened), kDraftPlaintext);
}

TEST(Aead, EmptyPlaintextIsOnlyTheTag) {
  auto key = key_from_hex(kDraftKey);
  auto sealed = MUST(encrypt(key, hex(kDraftNonce), hex(kDraftAad), {}));
  // Frozen from an independent HChaCha20 + RFC 8439 ChaCha20-Poly1305 computation.
  EXPECT_EQ(base::to_hex(sealed), "e4c5191f68fd06d9592f83754480d19d");
  auto opened = decrypt(key, hex(kDraftNonce), hex(kDraftAad), sealed);
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(opened->empty());
}

TEST(Aead, EmptyAssociatedDataIsRefusedFirst) {
  auto key = key_from_hex(kDraftKey);
  // Five bytes would be InvalidNonceLength on their own; paired with empty associated data they
  // show which check comes first.
  base::Bytes short_nonce(5, 0);
  // Even with a bad nonce the empty associated data is what is reported.
  for (const base::Bytes& nonce : {hex(kDraftNonce), short_nonce}) {
    auto sealed = encrypt(key, nonce, {}, base::as_bytes("text"));
    ASSERT_FALSE(sealed.has_value());
    EXPECT_EQ(sealed.error(), AeadError::EmptyAad);
    auto opened = decrypt(key, nonce, {}, base::Bytes(32, 1));
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), AeadError::EmptyAad);
  }
}

TEST(Aead, NonceMustBe24Bytes) {
  auto key = key_from_hex(kDraftKey);
  // 12 is the nonce length of plain RFC 8439 ChaCha20-Poly1305; 23 and 25 sit on either side of
  // the right one.
  for (size_t size : {0u, 12u, 23u, 25u}) {
    base::Bytes nonce(size, 7);
    auto sealed = encrypt(key, nonce, base::as_bytes("ad"), base::as_bytes("text"));
    ASSERT_FALSE(sealed.has_value());
    EXPECT_EQ(sealed.error(), AeadError::InvalidNonceLength);
    auto opened = decrypt(key, nonce, base::as_bytes("ad"), base::Bytes(32, 1));
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), AeadError::InvalidNonceLength);
  }
}

TEST(Aead, AnyChangedBitFailsToOpen) {
  auto key = key_from_hex(kDraftKey);
  const base::Bytes nonce = hex(kDraftNonce);
  const base::Bytes aad = hex(kDraftAad);
  const base::Bytes sealed = MUST(encrypt(key, nonce, aad, base::as_bytes(kDraftPlaintext)));

  // A failed ASSERT inside the lambda leaves only the lambda, so the remaining alterations are
  // still tried.
  auto expect_refused = [&](base::ByteView n, base::ByteView a, base::ByteView c) {
    auto opened = decrypt(key, n, a, c);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), AeadError::DecryptionFailed);
  };
  for (size_t bit : {0u, 77u, 191u}) {
    base::Bytes changed = nonce;
    // The three bits cover both uses of the nonce: 0 and 77 (byte 9, bit 5) lie in the first 16
    // bytes, which HChaCha20 turns into the subkey, and 191 is the last bit of the 8 bytes left
    // for ChaCha20.
    changed[bit / 8] ^= 1 << (bit % 8);
    expect_refused(changed, aad, sealed);
  }
  for (size_t bit : {0u, 95u}) {
    base::Bytes changed = aad;
    changed[bit / 8] ^= 1 << (bit % 8);
    expect_refused(nonce, changed, sealed);
  }
  // First ciphertext bit, last ciphertext bit, first and last tag bits.
  for (size_t bit : {size_t{0}, kDraftPlaintext.size() * 8 - 1, kDraftPlaintext.size() * 8,
                     sealed.size() * 8 - 1}) {
    base::Bytes changed = sealed;
    // With 114 bytes of text the positions are 0, 911, 912 and 1039: 911 is bit 7 of byte 113, the
    // end of the ciphertext, and 912 starts the tag at byte 114.
    changed[bit / 8] ^= 1 << (bit % 8);
    expect_refused(nonce, aad, changed);
  }
  // 15 bytes cannot hold a tag; in the next case the length is enough, but the last 16 bytes are
  // no longer the tag that was computed.
  expect_refused(nonce, aad, base::ByteView(sealed).first(kTagSize - 1));
  expect_refused(nonce, aad, base::ByteView(sealed).first(sealed.size() - 1));

  std::array<uint8_t, kKeySize> other{};
  core_crypto::random::generate_random_bytes(other);
  auto opened = decrypt(AeadKey(other), nonce, aad, sealed);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), AeadError::DecryptionFailed);
}

TEST(Aead, ErrorNames) {
  EXPECT_EQ(display(AeadError::EncryptionFailed), "EncryptionFailed");
  EXPECT_EQ(display(AeadError::DecryptionFailed), "DecryptionFailed");
  EXPECT_EQ(display(AeadError::InvalidNonceLength), "InvalidNonceLength");
  EXPECT_EQ(display(AeadError::EmptyAad), "EmptyAad");
}

}  // namespace
