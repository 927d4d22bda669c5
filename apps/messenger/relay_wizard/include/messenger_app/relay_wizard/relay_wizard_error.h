// The kinds of the relay-operator wizard's error, in their declaration order. The error record
// itself (its fields and display texts) comes with the wizard's stake and deregistration steps;
// the kinds are what the messaging worker reports as codes. Plain value; any thread.
#pragma once

#include <cstdint>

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

}  // namespace messenger_app::relay_wizard
