// The relay and proxy settings a profile saved, as the core reads them from a real profile
// database: the record, and the reading the routes go by, which fails closed.
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "messenger_app/face/core_session.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_app/testing/stored_keys.h"

namespace messenger_app::face {
namespace {

using messenger_app::testing::kNetworkSettingsKey;
using Kind = decltype(Error::kind);

Network& network() { return core_session().network(); }

// A required proxy that is not given and no relay: what settings that do not read count as.
const NetworkSettings kFailClosed{.use_proxy = true, .proxy_required = true};

TEST(NetworkSettingsRead, TheSavedObjectIsReadAndAnythingElseFailsClosed) {
  struct Case {
    const char* name;
    std::optional<std::string_view> stored;  // none: nothing saved
    bool refused;  // as not the settings
    std::optional<NetworkSettings> read;
    std::optional<NetworkSettings> route;
  };
  const NetworkSettings saved{.relay_url = "https://relay.example",
                              .use_proxy = true,
                              .socks5_url = "socks5h://127.0.0.1:9050",
                              .proxy_required = true};
  const Case cases[] = {
      {"nothing saved", std::nullopt, false, std::nullopt, std::nullopt},
      {"the saved object, other members kept beside it",
       R"({"Alpha":1,"proxy_required":true,"relay_url":"https://relay.example",)"
       R"("socks5_url":"socks5h://127.0.0.1:9050","use_proxy":true})",
       false, saved, saved},
      {"members left out read as their defaults", "{}", false, NetworkSettings{},
       NetworkSettings{}},
      {"not JSON", "not json", true, std::nullopt, kFailClosed},
      {"a member of another type", R"({"use_proxy":"yes"})", true, std::nullopt, kFailClosed},
      {"the members in order as an array", R"(["https://relay.example",false,"",false])", true,
       std::nullopt, kFailClosed},
  };
  for (const Case& c : cases) {
    messenger_app::testing::TempDir dir;
    Profile db = profile_over(messenger_app::testing::scratch_db(dir));
    if (c.stored) messenger_app::testing::put_text(store_of(db), kNetworkSettingsKey, *c.stored);
    auto read = network().network_settings(db);
    if (c.refused) {
      ASSERT_FALSE(read) << c.name;
      EXPECT_EQ(read.error().kind, Kind(NetworkError::Refused)) << c.name;
      EXPECT_FALSE(read.error().detail.empty()) << c.name;
    } else {
      ASSERT_TRUE(read) << c.name;
      EXPECT_EQ(*read, c.read) << c.name;
    }
    EXPECT_EQ(network().route_settings(db), c.route) << c.name;
  }
}

}  // namespace
}  // namespace messenger_app::face
