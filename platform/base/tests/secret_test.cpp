/*
 * Checks that secret holders zero their memory on a move or wipe, compare by content and stop the
 * process on a wrong size. Copies are made through clone(), as the comparisons show.
 */
#include "base/secret.h"

#include <gtest/gtest.h>

namespace {

TEST(Secret, MoveLeavesTheSourceZeroed) {
  std::array<uint8_t, 4> raw{1, 2, 3, 4};
  base::Secret<4> a(raw);
  base::Secret<4> b(std::move(a));
  EXPECT_EQ(b.view()[3], 4);
  // Reading the moved-from object is the point here: its bytes must be zero, not merely
  // unspecified.
  for (uint8_t byte : a.view()) EXPECT_EQ(byte, 0);
  EXPECT_TRUE(b == b.clone());
}

TEST(Secret, WipeClearsMemory) {
  uint8_t buf[16];
  std::fill(std::begin(buf), std::end(buf), 0xaa);
  base::wipe(buf, sizeof buf);
  for (uint8_t byte : buf) EXPECT_EQ(byte, 0);
}

TEST(SecretBytes, ClearEmptiesAndComparesByContent) {
  base::SecretBytes s(base::as_bytes("key"));
  EXPECT_TRUE(s == s.clone());
  // Same length, different last byte, so the whole content has to be compared.
  EXPECT_FALSE(s == base::SecretBytes(base::as_bytes("kez")));
  s.clear();
  EXPECT_TRUE(s.empty());
}

TEST(SecretDeathTest, WrongSizeStops) {
  base::Bytes three{1, 2, 3};
  EXPECT_DEATH(base::Secret<4>::from(three), "wrong number of bytes");
}

TEST(ConstantTimeEqual, ComparesLengthsAndContents) {
  EXPECT_TRUE(base::constant_time_equal(base::as_bytes("abc"), base::as_bytes("abc")));
  EXPECT_FALSE(base::constant_time_equal(base::as_bytes("abc"), base::as_bytes("abd")));
  EXPECT_FALSE(base::constant_time_equal(base::as_bytes("abc"), base::as_bytes("ab")));
}

}  // namespace
