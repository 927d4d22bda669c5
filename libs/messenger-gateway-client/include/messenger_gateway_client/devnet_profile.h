// The developer network's chain profile, which only a developer build takes: the genesis that
// TAVRIN_DEVNET_GENESIS names (tavrin-devnet writes it into its environment file), accepted as
// "devnet" under the developer network's proof-of-work rule. A release build keeps its release
// data and refuses the variable with one start-up line. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "messenger_gateway_client/chain_profiles.h"

namespace messenger_gateway_client {

inline constexpr std::string_view kDevnetGenesisVariable = "TAVRIN_DEVNET_GENESIS";
inline constexpr std::string_view kDevnetLabel = "devnet";

// What a program installs at start, and the line it prints about it.
struct ChainChoice {
  std::optional<ChainProfiles> profiles;
  bool devnet_pow_rule = false;  // the developer network's rule, with its profile
  std::optional<std::string> line;
};

// The build's release profiles (none in a developer build) and the variable's value, if set.
ChainChoice choose_chain(std::optional<ChainProfiles> release,
                         std::optional<std::string_view> devnet_genesis);

}  // namespace messenger_gateway_client
