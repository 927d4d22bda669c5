/*
 * Checks how a cover is sealed, recognised and put into a ping, and how a random draw becomes a
 * poll delay. The recognition and layout tests seal under a key derived from a fixed blinding key,
 * then ask is_cover or open the blob by hand. The ping test takes its blinding key from a
 * profile's store and compares two requests made for one mailbox and hour.
 */
#include "messenger_app/cover/cover_envelope.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "base/canonical.h"
#include "base/encoding.h"
#include "core_crypto/device_pairing.h"
#include "messenger_app/cover/cover_ping.h"
#include "messenger_app/cover/poll_jitter.h"
#include "messenger_app/testing/trust_profile.h"

namespace messenger_app::cover {
namespace {

// Bytes count up from `first`: key_of(100) holds 100 to 131 and so differs from key_of(0) in every
// byte; a `first` above 224 wraps past 255 to 0.
messaging::BlindingKey key_of(uint8_t first) {
  std::array<uint8_t, 32> bytes;
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(first + i);
  return messaging::BlindingKey(bytes);
}

// b3sum over "tavrin-msg:cover-key:v1" and the bytes 0x00..0x1f.
TEST(CoverEnvelope, CoverKeyIsTheHashOfTheContextAndTheBlindingKey) {
  EXPECT_EQ(base::to_hex(cover_key(key_of(0)).view()),
            "431854d2d80cb6f33868782c334bf24938a174f9e7996eb297948452ef2cf73a");
}

// A blob sealed under the cover key of `key` around `frame`.
base::Bytes sealed_frame(const messaging::BlindingKey& key, const base::Bytes& frame) {
  // Sealing under the right key lets the blob open, so the verdict rests on the frame inside.
  return core_crypto::device_pairing::seal(cover_key(key).view(), frame);
}

// A frame: the length field `length`, then the data, then `tail` zero bytes.
base::Bytes frame_of(uint32_t length, std::string_view data, size_t tail) {
  // `length` is stored as given, not checked against `data`, so a case can claim more or less than
  // the frame holds.
  base::Bytes frame(4);
  base::store_be32(frame.data(), length);
  frame.insert(frame.end(), data.begin(), data.end());
  frame.resize(frame.size() + tail, 0);
  return frame;
}

TEST(CoverEnvelope, RecognitionTable) {
  const messaging::BlindingKey mine = key_of(0);
  const messaging::BlindingKey other = key_of(100);
  const std::string magic(kCoverMagic);
  const std::string body = magic + std::string(96, 'r');
  struct Case {
    std::string name;
    base::Bytes blob;
    bool cover;
  };
  // A frame must hold prefix + 4 bytes: prefix 10 over the bare magic needs exactly the 14
  // present, prefix 11 needs 15 and fails. Prefix 9 fits its frame but cuts the magic short, and
  // three bytes cannot even hold the length field.
  const Case cases[] = {
      {"a sealed cover", seal_cover(mine), true},
      {"another identity's cover", seal_cover(other), false},
      {"length prefix exactly the magic", sealed_frame(mine, frame_of(10, magic, 0)), true},
      {"length prefix 9", sealed_frame(mine, frame_of(9, body, 100)), false},
      {"prefix + 4 one beyond the plaintext", sealed_frame(mine, frame_of(11, magic, 0)), false},
      {"prefix + 4 far beyond", sealed_frame(mine, frame_of(5000, body, 100)), false},
      {"three bytes opened", sealed_frame(mine, base::Bytes(3, 0)), false},
      {"another magic", sealed_frame(mine, frame_of(106, "\0TMCOVER2\0" + std::string(96, 'r'), 0)),
       false},
      {"not sealed at all", base::Bytes(1064, 0x42), false},
      {"empty blob", {}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_cover(mine, c.blob), c.cover) << c.name;
}

TEST(CoverEnvelope, SealedCoverIsTheThousandBytePaddedFrame) {
  const messaging::BlindingKey key = key_of(7);
  const base::Bytes sealed = seal_cover(key);
  // Sealing adds 40 bytes to the 1024-byte frame.
  ASSERT_EQ(sealed.size(), 1064u);
  const auto opened = core_crypto::device_pairing::open(cover_key(key).view(), sealed);
  // This must stop the test on failure, because the lines below dereference `opened`.
  ASSERT_TRUE(opened);
  ASSERT_EQ(opened->size(), 1024u);
  // The 4 length bytes and 106 data bytes end at offset 110, where the zero check starts; bytes 14
  // to 109 are not compared here.
  EXPECT_EQ(base::load_be32(opened->data()), 106u);
  EXPECT_EQ(std::string(opened->begin() + 4, opened->begin() + 14), std::string(kCoverMagic));
  // The opening-key field and the padding are zeros.
  for (size_t i = 110; i < opened->size(); ++i) ASSERT_EQ((*opened)[i], 0) << i;
}

TEST(CoverEnvelope, TwoPingsDifferInEverythingButTheirClassLifetimeAndToken) {
  testing::TrustProfile profile;
  const std::string mailbox = " mb:alice ";  // used untrimmed
  constexpr uint64_t kHour = 493'000;
  const auto first_request = MUST(cover_ping_request(profile.db(), mailbox, kHour));
  const auto second_request = MUST(cover_ping_request(profile.db(), mailbox, kHour));
  // Read from the store the requests used, so the token computed here can match theirs.
  const messaging::BlindingKey key = MUST(messaging::load_or_create_blinding_key(profile.db()));
  const messaging::SenderBlindToken token = messaging::sender_blind_token(key, mailbox, kHour);
  for (const auto* request : {&first_request, &second_request}) {
    EXPECT_EQ(request->sender_blind_token, base::Bytes(token.begin(), token.end()));
    EXPECT_FALSE(request->token || request->invite_token || request->legacy_sender_id);
  }
  // The token depends on the hour: equal for both requests above, different one hour later.
  EXPECT_NE(MUST(cover_ping_request(profile.db(), mailbox, kHour + 1)).sender_blind_token,
            first_request.sender_blind_token);

  const auto& first = first_request.envelope;
  const auto& second = second_request.envelope;
  for (const auto* envelope : {&first, &second}) {
    EXPECT_EQ(envelope->header.protocol_version, 3);
    EXPECT_EQ(envelope->header.suite_id, 1);
    EXPECT_EQ(envelope->header.recipient_mailbox, mailbox);
    EXPECT_EQ(envelope->header.size_bucket, 4096u);
    EXPECT_EQ(envelope->header.ttl_secs, 60u);
    EXPECT_EQ(envelope->header.nonce.size(), 8u);
    EXPECT_EQ(envelope->header.envelope_id.size(), 32u);
    EXPECT_EQ(envelope->header.envelope_id.find_first_not_of("0123456789abcdef"),
              std::string::npos);
    EXPECT_TRUE(is_cover(key, envelope->payload.sealed_blob));
  }
  EXPECT_NE(first.header.envelope_id, second.header.envelope_id);
  EXPECT_NE(first.header.nonce, second.header.nonce);
  EXPECT_NE(first.payload.sealed_blob, second.payload.sealed_blob);
}

// Draws 0 and 10 hit the ends of the range, 11 wraps back to 3, and the largest draw gives 3 + 4 =
// 7.
TEST(PollJitter, DelayOfADrawTable) {
  struct Case {
    uint64_t draw;
    uint64_t secs;
  };
  // 2^64 - 1 = 4 modulo 11.
  for (const Case& c : {Case{0, 3}, Case{10, 13}, Case{11, 3}, Case{21, 13}, Case{~uint64_t(0), 7}})
    EXPECT_EQ(poll_secs_of(c.draw), c.secs) << c.draw;
}

}  // namespace
}  // namespace messenger_app::cover
