/*
 * Decides which chain the program runs on and puts that choice into effect. choose_chain reads the
 * developer variables through the lookup it is given and returns a plain value without touching
 * global state. install_chain then applies that value to the process-wide tables: chain profiles,
 * proof-of-work rule, relay rule and developer settings. The profiles and the settings can each be
 * installed once, so install_chain is meant for a single call at start-up.
 */
#include "messenger_gateway_client/devnet_profile.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <vector>

#include "base/result.h"
#include "base/utf8.h"
#include "messenger_registration/pow_rule.h"
#include "messenger_registration/relays.h"
#include "messenger_registration/release_signature.h"

namespace messenger_gateway_client {
namespace {

constexpr std::string_view kProgram = "tavrin-messenger-desktop: ";

std::atomic<const DevnetSettings*> installed_devnet{nullptr};

// The cast matters because isxdigit is undefined for negative char values, which non-ASCII bytes
// can be.
bool hex64(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return std::isxdigit(static_cast<unsigned char>(c)) != 0;
         });
}

// The re-check in whole seconds, 1 to 60; none for anything else.
std::optional<std::chrono::seconds> recheck_of(std::string_view text) {
  // from_chars accepts no leading space or plus sign, and the end test refuses trailing text. "30"
  // gives 30 seconds, while "30s", "+30", "0" and "61" give none; a number too large for unsigned
  // is caught as an error.
  unsigned seconds = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (error != std::errc() || end != text.data() + text.size() || seconds == 0 ||
      std::chrono::seconds(seconds) > kDevnetLongestConfirmRecheck)
    return std::nullopt;
  return std::chrono::seconds(seconds);
}

}  // namespace

// A variable holding nothing but whitespace counts as unset. The value is copied, so a later
// change to the environment does not affect it.
std::optional<std::string> process_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  std::string_view trimmed = base::trim(value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

ChainChoice choose_chain(bool release_build, std::optional<ChainProfiles> release,
                         const EnvironmentLookup& variable) {
  const std::optional<std::string> genesis = variable(kDevnetGenesisVariable);
  const std::optional<std::string> gateway = variable(kDevnetGatewayVariable);
  const std::optional<std::string> release_key = variable(kDevnetReleaseKeyVariable);
  const std::optional<std::string> recheck = variable(kDevnetConfirmRecheckVariable);
  const std::optional<std::string> loopback = variable(kDevnetLoopbackRelaysVariable);
  // A release build, or any build given a release table, takes no developer setting. Variables
  // that are set are merely listed by name in refused, and the devnet fields stay empty.
  if (release_build || release) {
    ChainChoice choice{std::move(release), false, std::nullopt, std::nullopt, {}};
    for (const auto& [given, name] :
         {std::pair{&genesis, kDevnetGenesisVariable}, std::pair{&gateway, kDevnetGatewayVariable},
          std::pair{&release_key, kDevnetReleaseKeyVariable},
          std::pair{&recheck, kDevnetConfirmRecheckVariable},
          std::pair{&loopback, kDevnetLoopbackRelaysVariable}})
      if (*given) choice.refused.emplace_back(name);
    return choice;
  }
  // The genesis is what switches the developer network on; without it the other four variables
  // have no effect and yield no message.
  if (!genesis) return {};
  if (!hex64(*genesis))
    return {std::nullopt, false, std::nullopt,
            std::string(kProgram) + "TAVRIN_DEVNET_GENESIS ignored: not 64 hex digits", {}};
  // Lower case gives the profile and the message one spelling; lookups ignore case in any event.
  std::string lower = *genesis;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });

  DevnetSettings settings;
  std::string line = std::string(kProgram) + "developer network " + lower +
                     " (devnet profile: proof-of-work limit 0x207fffff, no retargeting)";
  if (gateway) settings.gateway_url = *gateway;
  if (release_key) {
    // A bad key, like a bad re-check or loopback value further down, does not cancel the developer
    // network. The setting is left out and the message line says so.
    if (messenger_registration::release_signature::MinisignPublicKey::parse(*release_key))
      settings.release_key = *release_key;
    else
      line += "; " + std::string(kDevnetReleaseKeyVariable) + " ignored: not a minisign key";
  }
  if (recheck) {
    settings.confirm_recheck = recheck_of(*recheck);
    if (!settings.confirm_recheck)
      line += "; " + std::string(kDevnetConfirmRecheckVariable) + " ignored: not 1 to 60 seconds";
  }
  if (loopback) {
    // Exactly "1" turns this on; "true" or "yes" leaves it off with a note in the line.
    settings.loopback_relays = *loopback == "1";
    line += "; " + std::string(kDevnetLoopbackRelaysVariable) +
            (settings.loopback_relays ? ": relay lists may name any loopback address"
                                      : " ignored: not 1");
  }
  return {ChainProfiles::developer({std::string(kDevnetLabel), lower}), true, std::move(settings),
          std::move(line), {}};
}

void install_chain(ChainChoice choice) {
  namespace relays = messenger_registration::relays;
  // Without profiles nothing is installed, and chain_profiles() goes on returning the empty table.
  if (choice.profiles) install_chain_profiles(std::move(*choice.profiles));
  if (choice.devnet_pow_rule)
    messenger_registration::headerchain::install_pow_rule(
        messenger_registration::headerchain::kDevnetPowRule);
  if (choice.devnet) {
    if (choice.devnet->loopback_relays)
      relays::install_plain_bases(relays::PlainBases::AnyLoopback);
    // Comes last because it moves the settings away, after loopback_relays has been read.
    install_devnet_settings(std::move(*choice.devnet));
  }
}

// The settings move to the heap and are not freed once installed, so the pointer from
// devnet_settings stays valid. A second call finds the pointer already set and ends in
// base::fatal.
void install_devnet_settings(DevnetSettings settings) {
  auto* cell = new DevnetSettings(std::move(settings));
  const DevnetSettings* expected = nullptr;
  if (!installed_devnet.compare_exchange_strong(expected, cell))
    base::fatal("devnet settings: installed twice");
}

// Null until developer settings are installed, so callers have to test the result.
const DevnetSettings* devnet_settings() { return installed_devnet.load(std::memory_order_acquire); }

}  // namespace messenger_gateway_client
