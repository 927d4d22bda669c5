/*
 * Seals inside the caller's buffer and opens the result again, comparing both with a published
 * XChaCha20-Poly1305 vector and with the separate decrypt. A buffer goes in as plaintext plus
 * kTagSize spare bytes and comes out as ciphertext plus tag, the form both decrypting calls take.
 * The refusal tests then pin which AeadError each bad input earns, and every test builds its own
 * key and buffers.
 */
#include <gtest/gtest.h>

#include "base/encoding.h"
#include "base/testing/byte_fixtures.h"
#include "core_crypto/aead.h"

namespace {

using namespace core_crypto::aead;

using base::testing::hex;

// draft-irtf-cfrg-xchacha-03, appendix A.3.1.
TEST(AeadInPlace, MatchesTheDraftVector) {
  AeadKey key(MUST(base::from_hex_fixed<kKeySize>(
      "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f")));
  auto nonce = hex("404142434445464748494a4b4c4d4e4f5051525354555657");
  auto aad = hex("50515253c0c1c2c3c4c5c6c7");
  constexpr std::string_view kPlaintext =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
      "future, sunscreen would be it.";
  base::Bytes buffer = base::to_bytes(kPlaintext);
  // The spare tail is where the tag lands: 114 bytes of text grow to 130, and none of the 0xee
  // filler may count as message.
  buffer.resize(buffer.size() + kTagSize, 0xee);
  ASSERT_TRUE(encrypt_in_place(key, nonce, aad, buffer).has_value());
  EXPECT_EQ(base::to_hex(buffer),
            "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb"
            "731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c216cb96b72e1213b452"
            "2f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff9"
            "21f9664c97637da9768812f615c68b13b52ec0875924c1c7987947deafd8780acf49");
  EXPECT_EQ(base::as_text(MUST(decrypt(key, nonce, aad, buffer))), kPlaintext);
  EXPECT_EQ(base::as_text(MUST(decrypt_in_place(key, nonce, aad, buffer))), kPlaintext);
}

TEST(AeadInPlace, Refusals) {
  AeadKey key(std::array<uint8_t, kKeySize>{});
  auto nonce = hex("404142434445464748494a4b4c4d4e4f5051525354555657");
  base::Bytes buffer(kTagSize + 3);
  EXPECT_EQ(encrypt_in_place(key, nonce, {}, buffer).error(), AeadError::EmptyAad);
  // The nonce doubles as associated data here, which only has to be non-empty, so the length of 23
  // is the one thing wrong.
  EXPECT_EQ(encrypt_in_place(key, base::ByteView(nonce).first(23), nonce, buffer).error(),
            AeadError::InvalidNonceLength);
  base::Bytes too_short(kTagSize - 1);
  EXPECT_EQ(encrypt_in_place(key, nonce, nonce, too_short).error(), AeadError::EncryptionFailed);
  // Exactly one tag is the smallest buffer that works: it holds an empty message, where one byte
  // less was refused above.
  base::Bytes tag_only(kTagSize);
  ASSERT_TRUE(encrypt_in_place(key, nonce, nonce, tag_only).has_value());
  EXPECT_EQ(MUST(decrypt(key, nonce, nonce, tag_only)), base::Bytes{});
  EXPECT_EQ(MUST(decrypt_in_place(key, nonce, nonce, tag_only)), base::Bytes{});
}

TEST(AeadInPlace, DecryptionRefusals) {
  AeadKey key(std::array<uint8_t, kKeySize>{});
  // The table below holds views into this nonce, so it has to outlive the loop.
  const base::Bytes nonce = hex("404142434445464748494a4b4c4d4e4f5051525354555657");
  base::Bytes sealed = base::to_bytes(std::string_view("attachment"));
  sealed.resize(sealed.size() + kTagSize);
  ASSERT_TRUE(encrypt_in_place(key, nonce, nonce, sealed).has_value());
  base::Bytes flipped = sealed;
  // Byte 3 falls in the ten bytes of ciphertext, ahead of the tag.
  flipped[3] ^= 0x01;
  const struct {
    std::string_view name;
    base::ByteView nonce;
    base::ByteView aad;
    base::Bytes ciphertext;
    AeadError error;
  } cases[] = {
      {"no associated data", nonce, {}, sealed, AeadError::EmptyAad},
      {"23-byte nonce", base::ByteView(nonce).first(23), nonce, sealed,
       AeadError::InvalidNonceLength},
      {"shorter than a tag", nonce, nonce, base::Bytes(kTagSize - 1), AeadError::DecryptionFailed},
      {"a changed bit", nonce, nonce, flipped, AeadError::DecryptionFailed},
      {"other associated data", nonce, base::as_bytes(std::string_view("ad")), sealed,
       AeadError::DecryptionFailed},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decrypt_in_place(key, c.nonce, c.aad, c.ciphertext).error(), c.error) << c.name;
  // The unaltered message still opens, so the refusals above come from what each row changed.
  EXPECT_EQ(base::as_text(MUST(decrypt_in_place(key, nonce, nonce, sealed))), "attachment");
}

}  // namespace
