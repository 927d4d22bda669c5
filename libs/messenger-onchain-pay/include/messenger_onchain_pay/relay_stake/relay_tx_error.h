// The error of the relay-stake layer: malformed binding codes, relay identifiers and relay
// registration records of the wrong shape, a stake under the network minimum, and the payment
// layer's own errors carried unchanged. Plain values; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <variant>

#include "messenger_onchain_pay/pay_error.h"

namespace messenger_onchain_pay::relay_stake {

inline constexpr size_t kRelayIdBytes = 32;
inline constexpr size_t kPayoutKeyHashBytes = 20;

namespace relay_tx_error {

struct BindingCode {
  std::string detail;
  bool operator==(const BindingCode&) const = default;
};
struct RelayIdLength {
  bool operator==(const RelayIdLength&) const = default;
};
struct PayoutKeyHashLength {
  bool operator==(const PayoutKeyHashLength&) const = default;
};
struct StakeBelowMinimum {
  bool operator==(const StakeBelowMinimum&) const = default;
};
// A relay registration ("TREP") payload without its magic.
struct NotTrepRecord {
  bool operator==(const NotTrepRecord&) const = default;
};
struct TrepScriptTooLarge {
  size_t script_length = 0;
  size_t node_limit = 0;
  bool operator==(const TrepScriptTooLarge&) const = default;
};
struct Pay {
  PayError error;
  bool operator==(const Pay&) const = default;
};

}  // namespace relay_tx_error

using RelayTxError =
    std::variant<relay_tx_error::BindingCode, relay_tx_error::RelayIdLength,
                 relay_tx_error::PayoutKeyHashLength, relay_tx_error::StakeBelowMinimum,
                 relay_tx_error::NotTrepRecord, relay_tx_error::TrepScriptTooLarge,
                 relay_tx_error::Pay>;

// "relay binding code malformed: …", "relay_id must be 32 bytes", …; a payment error shows its
// own text unchanged.
std::string display(const RelayTxError& error);

}  // namespace messenger_onchain_pay::relay_stake
