#include "messenger_gateway_client/release_profiles.h"

#include <gtest/gtest.h>

#include "messenger_gateway_client/devnet_profile.h"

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

TEST(ReleaseProfiles, OnlyADeveloperBuildTakesTheDeveloperNetworksGenesis) {
  const std::string devnet = "ABCDEF" + std::string(58, '0');
  const std::string lower = "abcdef" + std::string(58, '0');
  const auto release = desktop_profiles_from(std::string(64, 'a'), std::string(64, 'b'));
  struct Case {
    const char* what;
    std::optional<ChainProfiles> release;
    std::optional<std::string> variable;
    std::optional<NetworkProfile> accepted;  // none: nothing installed
    bool devnet_rule;
    std::string line;
  };
  const Case cases[] = {
      {"a developer build, nothing set", std::nullopt, std::nullopt, std::nullopt, false, ""},
      {"a developer build, blank", std::nullopt, std::string(" \t"), std::nullopt, false, ""},
      {"a developer build with the devnet", std::nullopt, " " + devnet + "\n",
       NetworkProfile{"devnet", lower}, true,
       "tavrin-messenger-desktop: developer network " + lower +
           " (devnet profile: proof-of-work limit 0x207fffff, no retargeting)"},
      {"a developer build, not a genesis", std::nullopt, std::string(63, 'a'), std::nullopt, false,
       "tavrin-messenger-desktop: TAVRIN_DEVNET_GENESIS ignored: not 64 hex digits"},
      {"a release build", release, std::nullopt, release->accepted()[0], false, ""},
      {"a release build given the devnet", release, devnet, release->accepted()[0], false,
       "tavrin-messenger-desktop: TAVRIN_DEVNET_GENESIS refused: a release build takes its chain "
       "from its release data only"},
  };
  for (const auto& c : cases) {
    auto choice = choose_chain(c.release, c.variable);
    ASSERT_EQ(choice.profiles.has_value(), c.accepted.has_value()) << c.what;
    if (c.accepted) {
      EXPECT_EQ(choice.profiles->accepted(), std::vector<NetworkProfile>{*c.accepted}) << c.what;
      if (!c.release) {
        EXPECT_TRUE(choice.profiles->retired().empty()) << c.what;
      }
    }
    EXPECT_EQ(choice.devnet_pow_rule, c.devnet_rule) << c.what;
    EXPECT_EQ(choice.line.value_or(""), c.line) << c.what;
  }
}

}  // namespace
}  // namespace messenger_gateway_client
