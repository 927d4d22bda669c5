#include "messenger_gateway_client/release_profiles.h"

#include <gtest/gtest.h>

namespace messenger_gateway_client {
namespace {

TEST(ReleaseProfiles, DesktopAndRelayServerTables) {
  const std::string accepted(64, 'a'), retired(64, 'b');
  EXPECT_FALSE(desktop_profiles_from("", retired).has_value());  // a developer build
  auto desktop = desktop_profiles_from(accepted, retired);
  ASSERT_TRUE(desktop.has_value());
  EXPECT_EQ(desktop->accepted(), (std::vector<NetworkProfile>{{"testnet-0.3.0-closed", accepted}}));
  EXPECT_EQ(desktop->retired(), (std::vector<NetworkProfile>{{"testnet-0.2.0", retired}}));

  EXPECT_FALSE(relay_server_profiles_from("").has_value());
  auto relay = relay_server_profiles_from(retired);
  ASSERT_TRUE(relay.has_value());
  EXPECT_TRUE(relay->accepted().empty());
  EXPECT_EQ(relay->retired_testnet_profile_for(retired),
            (NetworkProfile{"testnet-0.2.0", retired}));

  // This build's settings: empty unless the release genesis values were given.
  EXPECT_EQ(desktop_release_profiles().has_value(),
            !std::string_view(TAVRIN_TESTNET_GENESIS).empty());
}

}  // namespace
}  // namespace messenger_gateway_client
