// Why the relay's chain source gave no verified roster: a chain configuration that could not be
// read, or a gateway that could not be asked. The display text is what the membership decision
// quotes. A small copyable value; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace messenger_relay_server::chain_roster {

struct ChainRosterError {
  enum class Kind : uint8_t {
    NotBound,     // the genesis of the configuration is missing or unreadable
    Unavailable,  // the gateway could not be asked
    Pin,          // the gateway key pins are refused
    Window,       // the unanchored window is refused
  };
  Kind kind;
  std::string detail;
  bool operator==(const ChainRosterError&) const = default;
};

std::string display(const ChainRosterError& error);

}  // namespace messenger_relay_server::chain_roster
