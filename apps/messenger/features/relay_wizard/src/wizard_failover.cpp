/*
 * Decides whether a failed step is tried at another gateway: Gateway and Tx errors carry their own
 * flag, the two unknown-value kinds always qualify, the rest end the search.
 */
#include "messenger_app/relay_wizard/wizard_failover.h"

namespace messenger_app::relay_wizard {

bool worth_next_gateway(const RelayWizardError& error) {
  switch (error.kind) {
    case RelayWizardErrorKind::Gateway:
    case RelayWizardErrorKind::Tx:
      return error.retryable;
    case RelayWizardErrorKind::MinStakeUnknown:
    case RelayWizardErrorKind::EpochLengthUnknown:
      return true;
    default:
      return false;
  }
}

}  // namespace messenger_app::relay_wizard
