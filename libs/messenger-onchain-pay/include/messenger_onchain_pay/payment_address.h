// Which network and which address family an address text belongs to, over the prefixes of
// every family the network uses (transparent, private, the u-family, and retired private
// prefixes), and the refusal shown when it is not for the expected network. Pure functions over
// constant data; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "messenger_onchain_pay/pay_network.h"

namespace messenger_onchain_pay::payment_address {

enum class AddressKind : uint8_t { UFamily = 0, Private = 1, Transparent = 2 };

struct Unclaimed {
  bool operator==(const Unclaimed&) const = default;
};
struct Retired {
  std::string_view prefix;
  PayNetwork network;
  bool operator==(const Retired&) const = default;
};
struct BadChecksum {
  std::string detail;
  bool operator==(const BadChecksum&) const = default;
};
struct Known {
  PayNetwork network;
  AddressKind kind;
  bool operator==(const Known&) const = default;
};
using PrefixVerdict = std::variant<Unclaimed, Retired, BadChecksum, Known>;

// The prefix (before the last "1") is matched case-sensitively.
PrefixVerdict address_network(std::string_view address);

// The kind of an address of the expected network, or the refusal text.
base::Result<AddressKind, std::string> address_for_network(std::string_view address,
                                                           PayNetwork expected);

}  // namespace messenger_onchain_pay::payment_address
