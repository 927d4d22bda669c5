/*
 * Compares the encoder with a fixed vector, then probes the smallest length it accepts.
 */
#include "pss.h"

#include <gtest/gtest.h>

#include "support.h"

namespace blind_rsa {
namespace {

using testing::hex;

TEST(EmsaPss, MatchesTheOracleEncoding) {
  base::Bytes prepared = hex(oracle::kRandomizer);
  base::append(prepared, hex(oracle::kMsg));
  // 2047 is one bit less than the 2048-bit modulus, which keeps the encoded number below it.
  auto encoded = detail::emsa_pss_encode(prepared, 2047, hex(oracle::kSalt));
  ASSERT_TRUE(encoded.has_value());
  EXPECT_EQ(base::to_hex(*encoded), oracle::kEncoded);
}

TEST(EmsaPss, NeedsRoomForHashSaltAndTrailer) {
  const base::Bytes salt(48, 7);
  // 48 + 48 + 2 bytes is the least that fits.
  EXPECT_EQ(detail::emsa_pss_encode({}, 8 * 97, salt).error(), Error::EncodingError);
  // 783 bits round up to 98 bytes, the exact minimum, leaving one unused bit at the top that must
  // be zero.
  auto fits = detail::emsa_pss_encode({}, 8 * 98 - 1, salt);
  ASSERT_TRUE(fits.has_value());
  EXPECT_EQ(fits->size(), 98u);
  EXPECT_EQ(fits->front() & 0x80, 0);
  EXPECT_EQ(fits->back(), 0xbc);
}

}  // namespace
}  // namespace blind_rsa
