// The developer network's chain profile, which only a developer build takes: the genesis that
// TAVRIN_DEVNET_GENESIS names (tavrin-devnet writes it into its environment file), accepted as
// "devnet" under the developer network's proof-of-work rule, and with it the network's other
// settings: the gateway new profiles start with, the release key that stands for the release
// signer, a shorter re-check of pending registration confirmations, and whether its relay
// lists may name relays by plain HTTP on any loopback address (a rehearsal's many relays on
// one machine). A release build keeps
// its release data and refuses every one of these variables with one start-up line. The chosen
// settings are installed once per process. Pure functions but the installed cell, which is
// written once at start and read from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "messenger_gateway_client/chain_profiles.h"

namespace messenger_gateway_client {

inline constexpr std::string_view kDevnetGenesisVariable = "TAVRIN_DEVNET_GENESIS";
inline constexpr std::string_view kDevnetGatewayVariable = "TAVRIN_DEVNET_GATEWAY_URL";
inline constexpr std::string_view kDevnetReleaseKeyVariable = "TAVRIN_DEVNET_RELEASE_KEY";
inline constexpr std::string_view kDevnetConfirmRecheckVariable =
    "TAVRIN_DEVNET_CONFIRM_RECHECK_SECS";
inline constexpr std::string_view kDevnetLoopbackRelaysVariable = "TAVRIN_DEVNET_LOOPBACK_RELAYS";
inline constexpr std::string_view kDevnetLabel = "devnet";
// The longest re-check the setting takes: it may only shorten the usual minute.
inline constexpr std::chrono::seconds kDevnetLongestConfirmRecheck{60};

// What the developer network sets beside its genesis.
struct DevnetSettings {
  std::string gateway_url;  // the chain and payment gateway; empty: none
  std::string release_key;  // the Base64 line of a minisign public key; empty: none
  std::optional<std::chrono::seconds> confirm_recheck;
  bool loopback_relays = false;  // relay lists may name any loopback address over plain HTTP
  bool operator==(const DevnetSettings&) const = default;
};

// What a program installs at start, and what it says about it: a developer build's line, or
// the developer variables a release build was given and refuses, for the program's one line
// about every developer switch it refuses.
struct ChainChoice {
  std::optional<ChainProfiles> profiles;
  bool devnet_pow_rule = false;  // the developer network's rule, with its profile
  std::optional<DevnetSettings> devnet;
  std::optional<std::string> line;
  std::vector<std::string> refused;  // a release build's, in the order of the variables above
};

// A variable of the environment, trimmed; none when unset or blank.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;
// The process environment.
std::optional<std::string> process_variable(std::string_view name);

// A release build installs its release profiles (none when it was built without release data)
// and refuses every devnet variable `variable` finds; a developer build (never one with release
// profiles) takes the devnet's. The devnet's other variables count only beside its genesis; a
// release key that is no minisign key, a re-check outside 1 to 60 seconds and loopback relays
// set to anything but "1" are left out, and the line says so.
ChainChoice choose_chain(bool release_build, std::optional<ChainProfiles> release,
                         const EnvironmentLookup& variable);

// Installs what the choice holds (its profiles, the devnet's settings, proof-of-work rule and
// relay-list bases); once per process, a second call is a fatal error.
void install_chain(ChainChoice choice);

// Installs the chosen settings; a second call is a fatal error.
void install_devnet_settings(DevnetSettings settings);
// The installed settings; none outside the developer network.
const DevnetSettings* devnet_settings();

}  // namespace messenger_gateway_client
