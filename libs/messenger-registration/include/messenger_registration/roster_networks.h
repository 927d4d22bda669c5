// The networks whose roster rules differ, keyed by genesis hash: their labels, the unanchored
// window of each and the closed test network's leaf-version threshold. The genesis hashes are
// release data (build settings); a developer build knows none of them. Plain values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace messenger_registration::roster {

using Hash32 = std::array<uint8_t, 32>;

struct NetworkWindow {
  std::string_view label;
  std::optional<int64_t> unanchored_until;  // exclusive height; none: no window
  bool operator==(const NetworkWindow&) const = default;
};

// Genesis hashes in internal order; an unset one matches no chain.
struct RosterNetworks {
  std::optional<Hash32> main;
  std::optional<Hash32> closed_testnet;  // "testnet-0.3.0-closed"
  std::optional<Hash32> testnet4;
  std::optional<Hash32> signet;

  // From display-order hex texts (64 hex digits each, empty: unset); nothing when one of them
  // is neither.
  static std::optional<RosterNetworks> from_display_hex(std::string_view main,
                                                        std::string_view closed_testnet,
                                                        std::string_view testnet4,
                                                        std::string_view signet);
  bool operator==(const RosterNetworks&) const = default;
};

inline constexpr int64_t kClosedTestnetWindow = 10140;
inline constexpr int64_t kClosedTestnetLeafV2Height = 10080;

// The build's settings TAVRIN_MAIN_GENESIS, TAVRIN_TESTNET_GENESIS, TAVRIN_TESTNET4_GENESIS
// and TAVRIN_SIGNET_GENESIS.
const RosterNetworks& release_roster_networks();

std::optional<NetworkWindow> network_window(
    const Hash32& genesis, const RosterNetworks& networks = release_roster_networks());

}  // namespace messenger_registration::roster
