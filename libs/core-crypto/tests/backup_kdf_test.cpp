#include "core_crypto/backup_kdf.h"

#include <gtest/gtest.h>

#include "base/encoding.h"

namespace {

using namespace core_crypto::backup_kdf;

// Expected keys from Debian's `argon2` tool, e.g.
//   echo -n password | argon2 somesalt12345678 -id -t 3 -m 16 -p 4 -l 32 -r
TEST(BackupKdf, MatchesTheReferenceTool) {
  struct Case {
    std::string_view salt;
    uint32_t lanes;
    std::string_view key;
  };
  const Case cases[] = {
      {"somesalt12345678", 4, "64d388aeb007b664336c2357dfdd47c496340c12d8ee87dd33f05ae923aa5718"},
      // The shortest salt Argon2 accepts.
      {"8bytesal", 4, "fc02d956330547016bf3993273240c4edcd5753d57015ba2a82b1fcc0d4d39d9"},
      // One more lane: a different key.
      {"somesalt12345678", 5, "515a93a83eab7f25c2b970f8b4bbfff82d5e6da9bc38d3e08aec46bec5ace602"},
  };
  for (const auto& c : cases) {
    auto key =
        derive_backup_key(base::as_bytes("password"), base::as_bytes(c.salt), 65536, 3, c.lanes);
    ASSERT_TRUE(key.has_value()) << c.salt;
    EXPECT_EQ(base::to_hex(key->view()), c.key) << c.salt;
  }
}

TEST(BackupKdf, RefusesParametersWithoutComputing) {
  struct Case {
    uint32_t mem, passes, lanes;
    size_t salt_size;
    BackupKdfError error;
  };
  const Case cases[] = {
      {65535, 3, 4, 16, BackupKdfError::WeakParameters},
      {65536, 2, 4, 16, BackupKdfError::WeakParameters},
      {65536, 3, 3, 16, BackupKdfError::WeakParameters},
      {0, 0, 0, 0, BackupKdfError::WeakParameters},
      // Weakness is judged before the salt.
      {65535, 3, 4, 7, BackupKdfError::WeakParameters},
      {65536, 3, 8193, 16, BackupKdfError::CalculationFailed},         // mem < 8 p
      {1u << 27, 3, 1u << 24, 16, BackupKdfError::CalculationFailed},  // p >= 2^24
      {65536, 3, 4, 7, BackupKdfError::CalculationFailed},             // salt below 8 bytes
      {65536, 3, 4, 0, BackupKdfError::CalculationFailed},
  };
  for (const auto& c : cases) {
    base::Bytes salt(c.salt_size, 's');
    auto key = derive_backup_key(base::as_bytes("password"), salt, c.mem, c.passes, c.lanes);
    ASSERT_FALSE(key.has_value()) << c.mem << " " << c.passes << " " << c.lanes;
    EXPECT_EQ(key.error(), c.error) << c.mem << " " << c.passes << " " << c.lanes;
  }
  EXPECT_EQ(display(BackupKdfError::CalculationFailed), "CalculationFailed");
  EXPECT_EQ(display(BackupKdfError::WeakParameters), "WeakParameters");
}

TEST(LivenessTick, MatchesTheReferenceTool) {
  // echo -n "correct horse" | argon2 quiver-lanterns-brim-v8 -id -t 3 -m 14 -p 1 -l 32 -r
  auto tick = liveness_tick(base::as_bytes("correct horse"));
  ASSERT_TRUE(tick.has_value());
  EXPECT_EQ(base::to_hex(*tick),
            "9d012855c633ad60562288b2ab85ce72c1ebce09f034c7d7caada1b12ebdbcaa");
}

TEST(LivenessTick, EmptyInputIsDeterministic) {
  auto first = liveness_tick({});
  auto second = liveness_tick({});
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*first, *second);
  EXPECT_NE(*first, (std::array<uint8_t, core_crypto::backup_kdf::kKeySize>{}));
}

}  // namespace
