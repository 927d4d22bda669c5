// The wizard's rule for trying an operation on each of the profile's gateways in turn: a
// retryable gateway or transaction failure, or a gateway that does not name the stake or the
// payout epoch length, moves on to the next gateway; any other failure, or success, ends it.
// A template over the caller's per-gateway attempt; runs on the caller's thread.
#pragma once

#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <utility>

#include "base/result.h"
#include "messenger_app/relay_wizard/relay_wizard_error.h"

namespace messenger_app::relay_wizard {

// Whether another gateway may succeed where this one failed.
bool worth_next_gateway(const RelayWizardError& error);

// The attempt's value with the base that gave it; NoGateway for an empty list, else the error
// of the last gateway tried. A blank entry is tried like any other (its attempt refuses it).
// Once the stop is raised no further gateway is tried.
template <class T, class Attempt>
base::Result<std::pair<T, std::string>, RelayWizardError> wizard_failover(
    std::span<const std::string> gateways, const std::stop_token& stop, Attempt&& attempt) {
  if (gateways.empty()) return base::fail(RelayWizardError::no_gateway());
  std::optional<RelayWizardError> last;
  for (const std::string& gateway : gateways) {
    if (last && stop.stop_requested()) break;
    base::Result<T, RelayWizardError> outcome = attempt(gateway);
    if (outcome) return std::pair(std::move(outcome).value(), gateway);
    if (!worth_next_gateway(outcome.error())) return base::fail(std::move(outcome).error());
    last = std::move(outcome).error();
  }
  return base::fail(std::move(*last));
}

}  // namespace messenger_app::relay_wizard
