// The stored network settings as the relay route and the call policy read them from a real
// profile database.
#include <gtest/gtest.h>

#include "app_lib/network_settings/ice_config.h"
#include "app_lib/network_settings/persisted_settings.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_app/testing/stored_keys.h"

namespace app_lib {
namespace {

using messenger_app::testing::kIceConfigKey;
using messenger_app::testing::TempDir;

messenger_app::face::Network& network() { return messenger_app::face::core_session().network(); }

TEST(StoredSettings, RouteSettingsComeFromTheStoredRecord) {
  TempDir dir;
  auto db = messenger_app::face::profile_over(messenger_app::testing::scratch_db(dir));
  EXPECT_EQ(route_settings(messenger_app::face::core_session(), db), std::nullopt);

  ASSERT_TRUE(save_relay_settings(messenger_app::face::core_session(), db, "relay.example", true,
                                  "socks5h://127.0.0.1:9050", true)
                  .has_value());
  auto stored = route_settings(messenger_app::face::core_session(), db);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->relay_url, "https://relay.example");
  EXPECT_TRUE(stored->use_proxy);
  EXPECT_TRUE(stored->proxy_required);

  // An unreadable record names no relay and, since it may have asked for the proxy, demands one:
  // not settings of its defaults, which would let a call go out directly.
  messenger_app::testing::put(store_of(db), messenger_app::testing::kNetworkSettingsKey,
                              base::as_bytes("[1,2]"));
  stored = route_settings(messenger_app::face::core_session(), db);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->relay_url.value_or(""), "");
  EXPECT_TRUE(stored->use_proxy);
  EXPECT_TRUE(stored->proxy_required);
}

// The call policy's view of the stored ICE settings: a value that does not read is the default.
TEST(StoredSettings, CallRelayingComesFromTheStoredIceRecord) {
  TempDir dir;
  auto db = messenger_app::face::profile_over(messenger_app::testing::scratch_db(dir));
  EXPECT_FALSE(call_relaying(read_ice_config(network(), db)).relay_forced);
  EXPECT_TRUE(call_relaying(read_ice_config(network(), db)).turn_urls.empty());

  messenger_app::testing::put(
      store_of(db), kIceConfigKey,
      base::as_bytes(R"({"stun":["stun:a"],"turn":[{"urls":" "},{"urls":"turn:b","username":"u"}],)"
                     R"("force_relay":true})"));
  IceSettings stored = call_relaying(read_ice_config(network(), db));
  EXPECT_TRUE(stored.relay_forced);
  EXPECT_EQ(stored.turn_urls, (std::vector<std::string>{" ", "turn:b"}));

  messenger_app::testing::put(store_of(db), kIceConfigKey,
                              base::as_bytes(R"({"turn":[{"username":"u"}],"force_relay":true})"));
  EXPECT_FALSE(call_relaying(read_ice_config(network(), db)).relay_forced);
  EXPECT_TRUE(call_relaying(read_ice_config(network(), db)).turn_urls.empty());
}

}  // namespace
}  // namespace app_lib
