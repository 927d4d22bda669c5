/*
 * Checks the UTC text made from Unix seconds, and the self-hosted relay setting as it passes
 * through a scratch store, read back both by its accessor and as the raw value under its key.
 */
#include <gtest/gtest.h>

#include "messenger_app/relay_bootstrap/self_host_relay.h"
#include "messenger_app/relay_bootstrap/utc_time.h"
#include "messenger_app/testing/profile_test_support.h"

namespace messenger_app::relay_bootstrap {
namespace {

namespace t = messenger_app::testing;

TEST(UtcFromUnix, KnownInstants) {
  // Expected texts from GNU date: date -u -d @<seconds> +%Y-%m-%dT%H:%M:%SZ
  struct Case {
    // Signed, because rows lie before 1970 and there the day must be rounded down: -1 is day -1 at
    // second 86399, so 1969-12-31T23:59:59Z, while division truncating toward zero would give day
    // 0.
    int64_t seconds;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {86399, "1970-01-01T23:59:59Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {-86400, "1969-12-31T00:00:00Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {951868800, "2000-03-01T00:00:00Z"},
      {1709208000, "2024-02-29T12:00:00Z"},
      {4102444799, "2099-12-31T23:59:59Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
      {-62167219200, "0000-01-01T00:00:00Z"},
      {253402300800, "10000-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(utc_from_unix(c.seconds), c.text) << c.seconds;
}

TEST(SelfHostRelay, StoredTrimmedAndClearedByBlanks) {
  t::TempDir dir;
  auto db = t::scratch_db(dir);
  EXPECT_EQ(self_host_relay(db), std::nullopt);
  ASSERT_TRUE(set_self_host_relay(db, "  https://relay.example:8443 \n").has_value());
  EXPECT_EQ(self_host_relay(db), "https://relay.example:8443");
  EXPECT_EQ(messenger_store::get_blob(db, kSelfHostRelayKey),
            base::Bytes(base::as_bytes("https://relay.example:8443").begin(),
                        base::as_bytes("https://relay.example:8443").end()));
  ASSERT_TRUE(set_self_host_relay(db, " \t ").has_value());
  EXPECT_EQ(self_host_relay(db), std::nullopt);
  // A blank write leaves empty bytes under the key, so the reader has to take an empty value as no
  // relay.
  EXPECT_EQ(messenger_store::get_blob(db, kSelfHostRelayKey), base::Bytes{});

  // Written past the setter: 0xFF never occurs in UTF-8, and the reader must answer none instead
  // of passing on broken text.
  t::put(db, kSelfHostRelayKey, base::Bytes{'h', 't', 0xFF, 'p'});
  EXPECT_EQ(self_host_relay(db), std::nullopt);
}

}  // namespace
}  // namespace messenger_app::relay_bootstrap
