/*
 * Checks how genesis values and environment variables turn into the chain profiles that a desktop
 * or relay server works with. The table builders make accepted and retired profiles from given
 * genesis values, and choose_chain sets such a release table against the developer network's
 * variables. With a release table the variables are refused and listed by name; without one, a
 * valid genesis installs the developer network together with its optional settings. The
 * environment is a plain map handed in through a lookup function, so the process's own variables
 * play no part.
 */
#include "messenger_gateway_client/release_profiles.h"

#include <gtest/gtest.h>

#include <map>

#include "base/utf8.h"
#include "messenger_gateway_client/devnet_profile.h"

namespace messenger_gateway_client {
namespace {

// The desktop table needs the accepted genesis and also lists the retired one. The relay server
// table is made from the retired genesis alone, so its accepted list is empty while the retired
// network can still be looked up by genesis.
TEST(ReleaseProfiles, DesktopAndRelayServerTables) {
  const std::string accepted(64, 'a'), retired(64, 'b');
  // Without an accepted genesis there is no table at all, even though a retired one is given.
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

// Each case runs choose_chain on one pair of release table and environment and compares all that
// comes back: profiles, proof-of-work rule, settings, and what is reported.
TEST(ReleaseProfiles, OnlyADeveloperBuildTakesTheDeveloperNetworksGenesisAndSettings) {
  // Six letters and 58 zeros make the 64 digits. The letters are in upper case so that the cases
  // can show the installed profile holding the genesis in lower case.
  const std::string devnet = "ABCDEF" + std::string(58, '0');
  const std::string lower = "abcdef" + std::string(58, '0');
  const std::string minisign_key = "RWQ9SdRrnD/u090AhOgjPHkGlKkGThXsO2jBxBao2AQ8M0j/WNs6qmV6";
  const std::string accepted_line = "tavrin-messenger-desktop: developer network " + lower +
                                    " (devnet profile: proof-of-work limit 0x207fffff, no "
                                    "retargeting)";
  const auto release = desktop_profiles_from(std::string(64, 'a'), std::string(64, 'b'));
  using Environment = std::map<std::string, std::string, std::less<>>;
  // The blanks and the line break around the values are deliberate: the genesis and the gateway
  // URL must arrive without them.
  const Environment whole_devnet = {{"TAVRIN_DEVNET_GENESIS", " " + devnet + "\n"},
                                    {"TAVRIN_DEVNET_GATEWAY_URL", "http://127.0.0.1:9 "},
                                    {"TAVRIN_DEVNET_RELEASE_KEY", minisign_key},
                                    {"TAVRIN_DEVNET_CONFIRM_RECHECK_SECS", "2"}};
  // An unset release stands for a developer build, a set one for a release build. The accepted
  // profile, the rule and the settings go together: where no developer network is installed, the
  // rule is off and the settings are unset.
  struct Case {
    const char* what;
    std::optional<ChainProfiles> release;
    Environment environment;
    std::optional<NetworkProfile> accepted;  // none: nothing installed
    bool devnet_rule;
    std::optional<DevnetSettings> settings;
    std::string said;  // a developer build's line; the variables a release build refused
  };
  // A bad setting is dropped on its own and named in the line, while the genesis and the other
  // settings stay in force: re-check times of 0 and 61 fall outside 1 to 60. Only the word "1"
  // turns on loopback relays. Settings without a genesis are passed over silently, but a genesis
  // of 63 digits is reported, and nothing is installed.
  const Case cases[] = {
      {"a developer build, nothing set", std::nullopt, {}, std::nullopt, false, std::nullopt, ""},
      {"a developer build, blank",
       std::nullopt,
       {{"TAVRIN_DEVNET_GENESIS", " \t"}},
       std::nullopt,
       false,
       std::nullopt,
       ""},
      {"a developer build with the genesis alone",
       std::nullopt,
       {{"TAVRIN_DEVNET_GENESIS", devnet}},
       NetworkProfile{"devnet", lower},
       true,
       DevnetSettings{},
       accepted_line},
      {"a developer build with the whole devnet", std::nullopt, whole_devnet,
       NetworkProfile{"devnet", lower}, true,
       DevnetSettings{"http://127.0.0.1:9", minisign_key, std::chrono::seconds(2)}, accepted_line},
      {"the settings without the genesis count for nothing",
       std::nullopt,
       {{"TAVRIN_DEVNET_GATEWAY_URL", "http://127.0.0.1:9"},
        {"TAVRIN_DEVNET_CONFIRM_RECHECK_SECS", "2"}},
       std::nullopt,
       false,
       std::nullopt,
       ""},
      {"a release key that is no minisign key, a re-check longer than a minute",
       std::nullopt,
       {{"TAVRIN_DEVNET_GENESIS", devnet},
        {"TAVRIN_DEVNET_RELEASE_KEY", std::string(64, 'a')},
        {"TAVRIN_DEVNET_CONFIRM_RECHECK_SECS", "61"}},
       NetworkProfile{"devnet", lower},
       true,
       DevnetSettings{},
       accepted_line + "; TAVRIN_DEVNET_RELEASE_KEY ignored: not a minisign key; "
                       "TAVRIN_DEVNET_CONFIRM_RECHECK_SECS ignored: not 1 to 60 seconds"},
      {"a re-check of no seconds",
       std::nullopt,
       {{"TAVRIN_DEVNET_GENESIS", devnet}, {"TAVRIN_DEVNET_CONFIRM_RECHECK_SECS", "0"}},
       NetworkProfile{"devnet", lower},
       true,
       DevnetSettings{},
       accepted_line + "; TAVRIN_DEVNET_CONFIRM_RECHECK_SECS ignored: not 1 to 60 seconds"},
      {"loopback relays on the developer network",
       std::nullopt,
       {{"TAVRIN_DEVNET_GENESIS", devnet}, {"TAVRIN_DEVNET_LOOPBACK_RELAYS", "1"}},
       NetworkProfile{"devnet", lower},
       true,
       DevnetSettings{.loopback_relays = true},
       accepted_line + "; TAVRIN_DEVNET_LOOPBACK_RELAYS: relay lists may name any loopback "
                       "address"},
      {"loopback relays asked for with another word",
       std::nullopt,
       {{"TAVRIN_DEVNET_GENESIS", devnet}, {"TAVRIN_DEVNET_LOOPBACK_RELAYS", "yes"}},
       NetworkProfile{"devnet", lower},
       true,
       DevnetSettings{},
       accepted_line + "; TAVRIN_DEVNET_LOOPBACK_RELAYS ignored: not 1"},
      {"loopback relays without the genesis",
       std::nullopt,
       {{"TAVRIN_DEVNET_LOOPBACK_RELAYS", "1"}},
       std::nullopt,
       false,
       std::nullopt,
       ""},
      {"a release build given loopback relays",
       release,
       {{"TAVRIN_DEVNET_LOOPBACK_RELAYS", "1"}},
       release->accepted()[0],
       false,
       std::nullopt,
       "TAVRIN_DEVNET_LOOPBACK_RELAYS"},
      {"a developer build, not a genesis",
       std::nullopt,
       {{"TAVRIN_DEVNET_GENESIS", std::string(63, 'a')}},
       std::nullopt,
       false,
       std::nullopt,
       "tavrin-messenger-desktop: TAVRIN_DEVNET_GENESIS ignored: not 64 hex digits"},
      {"a release build", release, {}, release->accepted()[0], false, std::nullopt, ""},
      {"a release build given the devnet", release, whole_devnet, release->accepted()[0], false,
       std::nullopt,
       "TAVRIN_DEVNET_GENESIS, TAVRIN_DEVNET_GATEWAY_URL, TAVRIN_DEVNET_RELEASE_KEY, "
       "TAVRIN_DEVNET_CONFIRM_RECHECK_SECS"},
      {"a release build given only a gateway",
       release,
       {{"TAVRIN_DEVNET_GATEWAY_URL", "http://127.0.0.1:9"}},
       release->accepted()[0],
       false,
       std::nullopt,
       "TAVRIN_DEVNET_GATEWAY_URL"},
  };
  // Makes the lookup function that choose_chain reads variables through. It keeps a reference to
  // the map, so the map has to outlive it; the cases and whole_devnet do.
  auto in = [](const Environment& environment) {
    return [&environment](std::string_view name) -> std::optional<std::string> {
      auto it = environment.find(name);
      // A blank value counts as unset, which is why a genesis of a space and a tab gives the same
      // outcome as no genesis.
      if (it == environment.end() || base::blank(it->second)) return std::nullopt;
      return std::string(base::trim(it->second));
    };
  };
  // Joins the names in the order reported, so the order is checked too. The expected text begins
  // with the genesis, while the map would put CONFIRM_RECHECK_SECS first: the order comes from
  // choose_chain and not from the environment.
  auto names = [](const std::vector<std::string>& refused) {
    std::string out;
    for (const auto& name : refused) out += (out.empty() ? "" : ", ") + name;
    return out;
  };
  for (const auto& c : cases) {
    // The first argument is false in every case, so a given release table is enough by itself to
    // have the variables refused.
    auto choice = choose_chain(false, c.release, in(c.environment));
    ASSERT_EQ(choice.profiles.has_value(), c.accepted.has_value()) << c.what;
    if (c.accepted) {
      EXPECT_EQ(choice.profiles->accepted(), std::vector<NetworkProfile>{*c.accepted}) << c.what;
      // The developer network brings no retired networks with it. For a release the retired list
      // is left to the table test above.
      if (!c.release) {
        EXPECT_TRUE(choice.profiles->retired().empty()) << c.what;
      }
    }
    EXPECT_EQ(choice.devnet_pow_rule, c.devnet_rule) << c.what;
    EXPECT_EQ(choice.devnet, c.settings) << c.what;
    // The two kinds of build report in different places: a release build through the refused names
    // with no line, a developer build through its line with nothing refused.
    if (c.release) {
      EXPECT_EQ(choice.line, std::nullopt) << c.what;
      EXPECT_EQ(names(choice.refused), c.said) << c.what;
    } else {
      EXPECT_EQ(choice.line.value_or(""), c.said) << c.what;
      EXPECT_TRUE(choice.refused.empty()) << c.what;
    }
  }

  // Built as a release without release data: bound to no chain, and the devnet still refused.
  auto bare = choose_chain(true, std::nullopt, in(whole_devnet));
  // Missing release data must not turn a release build into a developer build: with the flag set,
  // the whole developer environment installs nothing and is still listed as refused.
  EXPECT_FALSE(bare.profiles.has_value());
  EXPECT_FALSE(bare.devnet_pow_rule);
  EXPECT_EQ(bare.devnet, std::nullopt);
  EXPECT_EQ(bare.line, std::nullopt);
  EXPECT_EQ(names(bare.refused), "TAVRIN_DEVNET_GENESIS, TAVRIN_DEVNET_GATEWAY_URL, "
                                 "TAVRIN_DEVNET_RELEASE_KEY, TAVRIN_DEVNET_CONFIRM_RECHECK_SECS");
}

}  // namespace
}  // namespace messenger_gateway_client
