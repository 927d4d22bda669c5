// The stored ICE settings as the call policy reads them from a real profile database.
#include <gtest/gtest.h>

#include "app_lib/network_settings/ice_config.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_app/testing/stored_keys.h"

namespace app_lib {
namespace {

using messenger_app::testing::kIceConfigKey;
using messenger_app::testing::TempDir;

messenger_app::face::Network& network() { return messenger_app::face::core_session().network(); }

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
