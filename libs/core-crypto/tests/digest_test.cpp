/*
 * Compares sha256 and blake2b_512 with known digests of two short inputs, each checked as
 * lower-case hex.
 */
#include "core_crypto/digest.h"

#include <gtest/gtest.h>

#include "base/encoding.h"

namespace {

// FIPS 180-2 and RFC 7693 appendix A ("abc"), and the empty input, as Python's hashlib gives
// them.
TEST(Digest, KnownAnswers) {
  struct Case {
    const char* input;
    const char* sha256;
    // 128 hex digits, against 64 for SHA-256. The table writes them as adjacent literals that join
    // into one string, so the one-character pieces are part of the digest.
    const char* blake2b_512;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419d25e1031afee585313896444934"
       "e"
       "b04b903a685b1448b755d56f701afe9be2ce"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de453"
       "3"
       "cc9518d38aa8dbf1925ab92386edd4009923"},
  };
  for (const auto& c : cases) {
    auto input = base::as_bytes(c.input);
    EXPECT_EQ(base::to_hex(core_crypto::digest::sha256(input)), c.sha256) << c.input;
    EXPECT_EQ(base::to_hex(core_crypto::digest::blake2b_512(input)), c.blake2b_512) << c.input;
  }
}

}  // namespace
