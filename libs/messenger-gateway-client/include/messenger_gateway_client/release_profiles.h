// The chain profiles this build was configured with (the build settings
// TAVRIN_TESTNET_GENESIS and TAVRIN_RETIRED_TESTNET_GENESIS), which each program installs at
// start with install_chain_profiles. Pure functions over constants; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "messenger_gateway_client/chain_profiles.h"

namespace messenger_gateway_client {

// "testnet-0.3.0-closed" accepted and "testnet-0.2.0" retired; nothing without an accepted
// genesis (a developer build).
std::optional<ChainProfiles> desktop_profiles_from(std::string_view accepted_genesis,
                                                   std::string_view retired_genesis);
// "testnet-0.2.0" retired, no accepted profile; nothing without a retired genesis.
std::optional<ChainProfiles> relay_server_profiles_from(std::string_view retired_genesis);

// The same, of this build's settings.
std::optional<ChainProfiles> desktop_release_profiles();
std::optional<ChainProfiles> relay_server_release_profiles();

}  // namespace messenger_gateway_client
