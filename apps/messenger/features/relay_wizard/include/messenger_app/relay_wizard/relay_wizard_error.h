// The relay-operator wizard's error: its kind (in declaration order; the messaging worker
// reports kinds as codes), the text shown for it, and whether another gateway may succeed
// where this one failed (gateway and transaction failures only). The constructors below give
// each kind its fixed text. Plain value; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "messenger_gateway_client/gateway_error.h"
#include "messenger_gateway_client/network_records.h"
#include "messenger_onchain_pay/client/client_error.h"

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

// A failure of a gateway or payment-gateway request: the client error's debug form, and
// whether another gateway may answer.
struct GatewayFailure {
  std::string message;
  bool retryable = false;
  bool operator==(const GatewayFailure&) const = default;
};

GatewayFailure gateway_failure(const messenger_gateway_client::GatewayError& error);
GatewayFailure gateway_failure(const messenger_onchain_pay::client::ClientError& error);

struct RelayWizardError {
  RelayWizardErrorKind kind = RelayWizardErrorKind::Gateway;
  std::string text;        // what the interface shows
  bool retryable = false;  // Gateway and Tx only
  bool operator==(const RelayWizardError&) const = default;

  static RelayWizardError no_binding();
  // The parser's reason, after the wizard's own words.
  static RelayWizardError bad_binding(std::string_view reason);
  static RelayWizardError no_gateway();
  static RelayWizardError min_stake_unknown(const messenger_gateway_client::RelayStakeUnknown& why);
  static RelayWizardError insufficient_funds(uint64_t need, uint64_t have, uint64_t short_by);
  static RelayWizardError already_staked();
  // NothingToDereg: the relay of the saved binding code (its id in hex) is not listed as an
  // active relay paid to this profile's payout address.
  static RelayWizardError bound_relay_not_active(std::string_view relay_id);
  // An earlier stake ("stake", AlreadyStaked) or deregistration (NothingToDereg) of the relay
  // that may be on its way: its transaction and journal state are named, and nothing is paid.
  static RelayWizardError submission_pending(std::string_view operation, std::string_view txid,
                                             std::string_view state);
  static RelayWizardError bad_network(std::string_view label);
  static RelayWizardError gateway(const GatewayFailure& failure);
  static RelayWizardError tx(const GatewayFailure& failure);
  static RelayWizardError package_refused(std::string_view words);
  static RelayWizardError epoch_boundary_near(int64_t left, int64_t needed, int64_t boundary);
  static RelayWizardError epoch_length_unknown();
};

inline const std::string& display(const RelayWizardError& error) { return error.text; }

}  // namespace messenger_app::relay_wizard
