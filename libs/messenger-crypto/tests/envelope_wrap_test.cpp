/*
 * Checks the wrapped envelope format from both ends. Fixed keys and a fixed nonce go through
 * seal_in_place to compare exact bytes and to seal frames that wrap would not build, while wrap
 * itself is tested with fresh randomness. The results go to unwrap, whose errors separate three
 * stages: a blob that does not look wrapped, one that fails decryption, and one that decrypts to
 * an inconsistent frame.
 */
#include "messenger_crypto/envelope_wrap.h"

#include <gtest/gtest.h>

#include "base/canonical.h"
#include "base/encoding.h"
#include "base/testing/byte_fixtures.h"
#include "blake3/blake3.h"
#include "messenger_crypto/padding.h"
#include "wrap_frame.h"

namespace {

using namespace messenger_crypto;
using namespace messenger_crypto::envelope_wrap;

using base::testing::fixed;

// RFC 7748 section 6.1: Bob's key is the recipient's, Alice's the ephemeral one.
const auto kRecipientSecret =
    fixed<32>("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
const auto kEphemeralSecret =
    fixed<32>("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
const auto kNonce = fixed<24>("404142434445464748494a4b4c4d4e4f5051525354555657");

WrapSecret recipient() { return WrapSecret::from_bytes(kRecipientSecret); }

// The declared length is written as given and need not fit the frame, which lets tests build
// contradictory frames. The size must be at least 4 to hold it.
base::Bytes frame_of(size_t size, uint32_t declared) {
  base::Bytes frame(size, 0);
  base::store_be32(frame.data(), declared);
  return frame;
}

base::Bytes seal(base::ByteView frame) {
  base::Bytes blob(kHeaderSize + frame.size() + kTagSize);
  // The frame is placed after the room for the header because sealing works in place; the last
  // kTagSize bytes stay free for the tag.
  std::copy(frame.begin(), frame.end(), blob.begin() + kHeaderSize);
  MUST(detail::seal_in_place(kEphemeralSecret, kNonce, recipient().public_key(), blob));
  return blob;
}

TEST(EnvelopeWrapFormat, MatchesAnIndependentImplementation) {
  // Frozen from Python: cryptography's X25519 and HKDF-SHA256, XChaCha20-Poly1305 built from
  // HChaCha20 and cryptography's ChaCha20Poly1305; b3sum of the whole blob.
  const std::string_view payload = "hello envelope";
  base::Bytes frame(2304);
  padding::write_frame(base::as_bytes(payload), frame);
  auto blob = seal(frame);
  // 2304 bytes of frame, 57 of header and 16 of tag make 2377.
  ASSERT_EQ(blob.size(), 2377u);
  EXPECT_EQ(base::to_hex(base::ByteView(blob).first(kHeaderSize)),
            "018520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"
            "404142434445464748494a4b4c4d4e4f5051525354555657");
  EXPECT_EQ(base::to_hex(base::ByteView(blob).last(16)), "c7613b49d9b27884eab82ddf89a791d1");
  EXPECT_EQ(base::to_hex(blake3::hash(blob)),
            "f355fa626fdec4f9e920e27586b3a9b46e4ad670c4db6cd074b744b147141f35");
  auto opened = unwrap(recipient(), blob);
  ASSERT_TRUE(opened.has_value()) << display(opened.error());
  EXPECT_EQ(base::as_text(*opened), payload);
}

TEST(EnvelopeWrap, RoundTripsInTheirBuckets) {
  struct Case {
    size_t payload, frame;
  };
  // A frame holds a 4-byte length before the payload, so 2300 bytes fill 2304 exactly and 2301
  // need 2305, which moves them to the 7808 bucket. The other pairs test the same edge at larger
  // sizes.
  const Case kCases[] = {
      {0, 2304},         {2300, 2304},       {2301, 7808},       {466684, 466688},
      {466685, 1048576}, {1048572, 1048576}, {1048573, 2097152},
  };
  auto own = WrapSecret::generate();
  for (const auto& c : kCases) {
    base::Bytes payload(c.payload);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 7);
    auto blob = wrap(own.public_key(), payload);
    ASSERT_TRUE(blob.has_value()) << c.payload;
    EXPECT_EQ(blob->size(), c.frame + 73) << c.payload;
    EXPECT_EQ((*blob)[0], 0x01);
    auto opened = unwrap(own, *blob);
    ASSERT_TRUE(opened.has_value()) << c.payload << ": " << display(opened.error());
    EXPECT_EQ(*opened, payload);
  }
}

TEST(EnvelopeWrap, FreshEphemeralKeyAndNonceEachTime) {
  auto key = recipient().public_key();
  auto a = MUST(wrap(key, base::as_bytes("same")));
  auto b = MUST(wrap(key, base::as_bytes("same")));
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(a[0], b[0]);
  // Bytes 1..32 are the ephemeral key and 33..56 the nonce; each must differ on its own, since one
  // fresh value could hide a repeated other.
  EXPECT_FALSE(std::equal(a.begin() + 1, a.begin() + 33, b.begin() + 1));
  EXPECT_FALSE(std::equal(a.begin() + 33, a.begin() + 57, b.begin() + 33));
}

TEST(EnvelopeWrap, EveryFlippedByteIsRefused) {
  auto blob = MUST(wrap(recipient().public_key(), base::as_bytes("flip me")));
  auto own = recipient();
  for (size_t i = 0; i < blob.size(); ++i) {
    auto damaged = blob;
    damaged[i] ^= 0x01;
    auto result = unwrap(own, damaged);
    ASSERT_FALSE(result.has_value()) << "byte " << i;
    // Byte 0 is the version, checked before any decryption. Changes to the ephemeral key, nonce,
    // ciphertext or tag all surface as the same failure.
    EXPECT_EQ(result.error(),
              i == 0 ? CryptoError::NotEnvelopeWrapped : CryptoError::DecryptionFailed)
        << "byte " << i;
  }
}

TEST(EnvelopeWrap, Refusals) {
  auto own = recipient();
  auto good = MUST(wrap(own.public_key(), base::as_bytes("x")));
  struct Case {
    const char* name;
    base::Bytes blob;
    CryptoError expected;
  };
  auto version_two = good;
  version_two[0] = 0x02;
  auto zero_ephemeral = good;
  std::fill(zero_ephemeral.begin() + 1, zero_ephemeral.begin() + 33, 0);
  // The shortest blob is 57 bytes of header, a 4-byte length and 16 of tag, together 77. So 76
  // bytes are refused by size, while 77 pass that check and fail in decryption.
  const Case kCases[] = {
      {"empty", {}, CryptoError::NotEnvelopeWrapped},
      {"76 bytes", base::Bytes(good.begin(), good.begin() + 76), CryptoError::NotEnvelopeWrapped},
      {"77 bytes", base::Bytes(good.begin(), good.begin() + 77), CryptoError::DecryptionFailed},
      {"version 2", version_two, CryptoError::NotEnvelopeWrapped},
      {"ephemeral key of small order", zero_ephemeral, CryptoError::DecryptionFailed},
      {"truncated tag", base::Bytes(good.begin(), good.end() - 1), CryptoError::DecryptionFailed},
  };
  for (const auto& c : kCases) {
    auto result = unwrap(own, c.blob);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.expected) << c.name << ": " << display(result.error());
  }
  auto stranger = WrapSecret::generate();
  EXPECT_EQ(unwrap(stranger, good).error(), CryptoError::DecryptionFailed);

  // Nothing can be wrapped to a key of small order.
  for (auto key : {WrapPublicKey(),
                   WrapPublicKey(fixed<32>(
                       "0100000000000000000000000000000000000000000000000000000000000000"))}) {
    auto result = wrap(key, base::as_bytes("x"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(display(result.error()), "bad key encoding");
  }
}

TEST(EnvelopeWrap, AuthenticatedFramesAreCheckedForConsistency) {
  // Three payload bytes end at offset 7, so offset 2000 lies in the padding, which must be zero.
  auto nonzero_fill = frame_of(2304, 3);
  nonzero_fill[2000] = 7;
  struct Case {
    const char* name;
    base::Bytes frame;
    bool accepted;
  };
  // A 2304-byte frame has room for 2300 payload bytes, so 2301 is one too many. In 32 bits,
  // 0xFFFFFFFD + 4 wraps to 1, which would pass a check that adds before comparing. Frame sizes
  // outside the buckets are accepted.
  const Case kCases[] = {
      {"length only", frame_of(4, 0), true},
      {"size that is no bucket", frame_of(3000, 10), true},
      {"non-zero padding byte", nonzero_fill, false},
      {"length past the frame", frame_of(2304, 2301), false},
      {"length near 2^32", frame_of(2304, 0xFFFFFFFD), false},
      {"length 2^32 - 1", frame_of(2304, 0xFFFFFFFF), false},
  };
  auto own = recipient();
  for (const auto& c : kCases) {
    auto result = unwrap(own, seal(c.frame));
    EXPECT_EQ(result.has_value(), c.accepted) << c.name;
    if (!result.has_value()) {
      EXPECT_EQ(display(result.error()), "malformed encrypted envelope") << c.name;
    }
  }
}

}  // namespace
