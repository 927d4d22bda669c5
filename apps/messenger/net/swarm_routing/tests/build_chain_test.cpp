/*
 * Checks which chain labels and genesis values a build accepts, and the exact Russian texts it
 * shows for its own chain and for refusals. The first test runs a table of cases against the chain
 * of the test process; the second covers builds with no chain, with an unnamed genesis and with a
 * genesis outside the installed profiles. Both depend on the test networks being installed before
 * the chain is looked up.
 */
#include "messenger_app/swarm_routing/build_chain.h"

#include <gtest/gtest.h>

#include "messenger_app/swarm_routing/testing/relay_lists.h"

namespace messenger_app::swarm_routing {
namespace {

TEST(BuildChain, AdmitsOnlyItsOwnChain) {
  // This call installs the profiles and so has to come before BuildChain::of_build.
  const auto& accepted = testing::accepted_test_chain();
  const auto& retired = testing::retired_test_chain();
  const std::string genesis = accepted.genesis_hex;
  BuildChain chain = BuildChain::of_build();
  const std::string described = "testnet · testnet-0.3.0-closed · genesis " + genesis;
  EXPECT_EQ(chain.describe(), described);

  // The upper-case copy, later wrapped in a space and a newline, shows that letter case and
  // surrounding whitespace do not matter when a genesis is compared.
  std::string upper = genesis;
  for (auto& c : upper) c = char(std::toupper(c));
  using Kind = ChainBindRefusal::Kind;
  // An empty text means that only the refusal value is compared and the displayed message is not.
  // The mainnet case carries the right genesis and is still refused, so a matching genesis does
  // not make up for a foreign label; its refusal holds the label without the surrounding spaces.
  struct Case {
    std::string label;
    std::optional<std::string> genesis;
    std::optional<ChainBindRefusal> refusal;
    std::string text;
  } cases[] = {
      {"testnet", std::nullopt, std::nullopt, ""},
      {"test", genesis, std::nullopt, ""},
      {"tavrin-testnet", " " + upper + "\n", std::nullopt, ""},
      {" mainnet ", genesis,
       ChainBindRefusal{Kind::ForeignNetwork, "список реле", "mainnet", described},
       "список реле: цепь «mainnet» чужая этой сборке — сборка привязана к " + described +
           " [ForeignNetwork]"},
      {"unknown", std::nullopt,
       ChainBindRefusal{Kind::ForeignNetwork, "список реле", "unknown", described}, ""},
      {"testnet", std::string(64, '0'),
       ChainBindRefusal{Kind::ForeignGenesis, "список реле", std::string(64, '0'), described},
       "список реле: genesis " + std::string(64, '0') +
           " — не цепь этой сборки, сборка привязана к " + described + " [ForeignGenesis]"},
      {"testnet", retired.genesis_hex,
       ChainBindRefusal{Kind::ForeignGenesis, "список реле",
                        retired.genesis_hex + " (testnet-0.2.0, отставлена сбросом)", described},
       ""},
  };
  for (const auto& c : cases) {
    // The genesis is passed as a view into the case, which lives as long as the loop, so no copy
    // is needed.
    auto refusal =
        chain.admits(kSubjectRelayList, c.label,
                     c.genesis ? std::optional<std::string_view>(*c.genesis) : std::nullopt);
    EXPECT_EQ(refusal, c.refusal) << c.label;
    if (refusal && !c.text.empty()) {
      EXPECT_EQ(display(*refusal), c.text);
    }
  }
}

TEST(BuildChain, OtherKinds) {
  // A build bound to no chain has nothing to compare with and admits even a foreign label with a
  // malformed genesis.
  EXPECT_EQ(BuildChain::no_chain().admits(kSubjectChainSwarm, "mainnet", "00"), std::nullopt);
  EXPECT_EQ(BuildChain::no_chain().describe(), "никакой цепи (сборка разработчика)");
  auto unnamed = BuildChain::unnamed("testnet");
  EXPECT_EQ(unnamed.describe(), "testnet (genesis не назван)");
  // Here the label matches, yet the swarm is refused, because a build that does not know its own
  // genesis cannot confirm one.
  auto refusal = unnamed.admits(kSubjectAnchorSwarm, "testnet", std::nullopt);
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(display(*refusal),
            "рой из якорей файла: у этой сборки (testnet) genesis не назван — принимать нечем "
            "сверять [BuildChainUnnamed]");
  // Installs the profiles again in case this test runs alone. The genesis below belongs to neither
  // of them, so the description calls it an unnamed deployment.
  testing::accepted_test_chain();
  EXPECT_EQ(BuildChain::for_genesis(std::string(64, 'f')).describe(),
            "testnet · неназванная выкладка · genesis " + std::string(64, 'f'));
}

}  // namespace
}  // namespace messenger_app::swarm_routing
