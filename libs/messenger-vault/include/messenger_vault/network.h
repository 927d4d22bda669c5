// The network a profile or backup belongs to: one byte (index plus 1) in a backup header and
// the variant name in JSON records. Plain value; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace messenger_vault::container {

// The order is the numbering.
enum class Network : uint8_t {
  Mainnet,
  Testnet,
  Devnet,
};

constexpr std::array<std::string_view, 3> wire_names(Network) {
  return {"Mainnet", "Testnet", "Devnet"};
}

}  // namespace messenger_vault::container
