#include "messenger_registration/roster_networks.h"

#include <algorithm>

#include "base/encoding.h"
#include "base/result.h"

namespace messenger_registration::roster {
namespace {

// Unset for the empty text, nothing for a text that is not 64 hex digits.
std::optional<std::optional<Hash32>> genesis_from(std::string_view display) {
  if (display.empty()) return std::optional<Hash32>{};
  auto bytes = base::from_hex_fixed<32>(display);
  if (!bytes) return std::nullopt;
  Hash32 internal;
  std::reverse_copy(bytes->begin(), bytes->end(), internal.begin());
  return std::optional<Hash32>{internal};
}

}  // namespace

std::optional<RosterNetworks> RosterNetworks::from_display_hex(std::string_view main,
                                                               std::string_view closed_testnet,
                                                               std::string_view testnet4,
                                                               std::string_view signet) {
  auto m = genesis_from(main);
  auto c = genesis_from(closed_testnet);
  auto t = genesis_from(testnet4);
  auto s = genesis_from(signet);
  if (!m || !c || !t || !s) return std::nullopt;
  return RosterNetworks{*m, *c, *t, *s};
}

const RosterNetworks& release_roster_networks() {
  static const RosterNetworks networks = [] {
    auto parsed = RosterNetworks::from_display_hex(TAVRIN_MAIN_GENESIS, TAVRIN_TESTNET_GENESIS,
                                                   TAVRIN_TESTNET4_GENESIS, TAVRIN_SIGNET_GENESIS);
    if (!parsed) base::fatal("roster networks: a genesis build setting is not 64 hex digits");
    return *parsed;
  }();
  return networks;
}

std::optional<NetworkWindow> network_window(const Hash32& genesis, const RosterNetworks& networks) {
  if (networks.main == genesis) return NetworkWindow{"main", std::nullopt};
  if (networks.closed_testnet == genesis) {
    return NetworkWindow{"testnet-0.3.0-closed", kClosedTestnetWindow};
  }
  if (networks.testnet4 == genesis) return NetworkWindow{"testnet4", std::nullopt};
  if (networks.signet == genesis) return NetworkWindow{"signet", std::nullopt};
  return std::nullopt;
}

}  // namespace messenger_registration::roster
