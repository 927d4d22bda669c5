/*
 * Builds the chain profiles for the desktop and the relay server by pairing fixed network labels
 * with genesis strings. The release functions pass the configured constants to the `_from`
 * functions, which return nullopt when the genesis they require is empty.
 */
#include "messenger_gateway_client/release_profiles.h"

#include <string>

namespace messenger_gateway_client {
namespace {

NetworkProfile retired(std::string_view genesis) { return {"testnet-0.2.0", std::string(genesis)}; }

}  // namespace

// The accepted genesis decides whether there is a profile at all; the retired one is passed along
// without a check here.
std::optional<ChainProfiles> desktop_profiles_from(std::string_view accepted_genesis,
                                                   std::string_view retired_genesis) {
  if (accepted_genesis.empty()) return std::nullopt;
  return ChainProfiles::desktop({"testnet-0.3.0-closed", std::string(accepted_genesis)},
                                retired(retired_genesis));
}

std::optional<ChainProfiles> relay_server_profiles_from(std::string_view retired_genesis) {
  if (retired_genesis.empty()) return std::nullopt;
  return ChainProfiles::relay_server(retired(retired_genesis));
}

std::optional<ChainProfiles> desktop_release_profiles() {
  return desktop_profiles_from(TAVRIN_TESTNET_GENESIS, TAVRIN_RETIRED_TESTNET_GENESIS);
}

std::optional<ChainProfiles> relay_server_release_profiles() {
  return relay_server_profiles_from(TAVRIN_RETIRED_TESTNET_GENESIS);
}

}  // namespace messenger_gateway_client
