// The relay-operator wizard's error: its kind (in declaration order; the messaging worker
// reports kinds as codes), the text shown for it, and whether another gateway may succeed
// where this one failed (gateway and transaction failures only). Plain value; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace messenger_app::relay_wizard {

enum class RelayWizardErrorKind : uint8_t {
  NoBinding,           // no relay binding code saved
  BadBinding,          // the saved binding code is malformed
  NoGateway,           // no gateway configured
  MinStakeUnknown,     // the gateway did not tell the minimum stake
  InsufficientFunds,   // need, have, short
  AlreadyStaked,       // the relay is already active with this payout address
  NothingToDereg,      // no active or registered relay to deregister
  BadNetwork,          // an unknown network label
  Gateway,             // a gateway or payment-gateway failure (may be retried elsewhere)
  Tx,                  // building or broadcasting the transaction failed (may be retried)
  PackageRefused,      // the node refused the registration package
  EpochBoundaryNear,   // too close to the payout epoch boundary
  EpochLengthUnknown,  // the gateway did not tell the payout epoch length
};

struct RelayWizardError {
  RelayWizardErrorKind kind = RelayWizardErrorKind::Gateway;
  std::string text;        // what the interface shows
  bool retryable = false;  // Gateway and Tx only
  bool operator==(const RelayWizardError&) const = default;
};

inline const std::string& display(const RelayWizardError& error) { return error.text; }

}  // namespace messenger_app::relay_wizard
