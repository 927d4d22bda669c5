// The chain this build serves, and the refusal of a relay list, swarm or bootstrap file that
// names another. The build's chain is the accepted test-network profile the program installs
// at start (messenger_gateway_client::install_chain_profiles); a developer build installs none
// and admits every chain. Immutable values; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace messenger_app::swarm_routing {

struct ChainBindRefusal {
  enum class Kind : uint8_t { ForeignNetwork, ForeignGenesis, BuildChainUnnamed };
  Kind kind;
  std::string subject;  // what was checked, e.g. "список реле"
  std::string offered;  // ForeignNetwork: the label; ForeignGenesis: the genesis text
  std::string build;    // the build's description, or its label for BuildChainUnnamed
  bool operator==(const ChainBindRefusal&) const = default;
};

std::string display(const ChainBindRefusal& refusal);

class BuildChain {
 public:
  // Admits everything.
  static BuildChain no_chain() { return BuildChain(Kind::NoChain, {}, {}, {}); }
  static BuildChain bound(std::string label, std::string name, std::string genesis) {
    return BuildChain(Kind::Bound, std::move(label), std::move(name), std::move(genesis));
  }
  // A label without a genesis: admits nothing.
  static BuildChain unnamed(std::string label) {
    return BuildChain(Kind::Unnamed, std::move(label), {}, {});
  }
  // The test network bound to `genesis`, named by the installed profile that carries it.
  static BuildChain for_genesis(std::string_view genesis);
  // The chain of this build: for_genesis of the installed accepted profile, else no chain.
  static BuildChain of_build();

  std::optional<ChainBindRefusal> admits(std::string_view subject, std::string_view label,
                                         std::optional<std::string_view> genesis) const;
  std::string describe() const;

 private:
  enum class Kind : uint8_t { NoChain, Bound, Unnamed };
  BuildChain(Kind kind, std::string label, std::string name, std::string genesis)
      : kind_(kind),
        label_(std::move(label)),
        name_(std::move(name)),
        genesis_(std::move(genesis)) {}

  Kind kind_;
  std::string label_;
  std::string name_;
  std::string genesis_;
};

// The subjects of the checks.
inline constexpr std::string_view kSubjectRelayList = "список реле";
inline constexpr std::string_view kSubjectDelegation = "делегация списка реле";
inline constexpr std::string_view kSubjectChainSwarm = "рой из ростера цепи";
inline constexpr std::string_view kSubjectAnchorSwarm = "рой из якорей файла";

}  // namespace messenger_app::swarm_routing
