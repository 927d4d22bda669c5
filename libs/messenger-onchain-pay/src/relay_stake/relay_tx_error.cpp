/*
 * Gives each relay transaction error a readable text, with lengths and limits taken from the
 * shared constants or the error's own fields, and passes a wrapped payment error on to that type's
 * own display function.
 */
#include "messenger_onchain_pay/relay_stake/relay_tx_error.h"

#include "base/overloaded.h"

namespace messenger_onchain_pay::relay_stake {

std::string display(const RelayTxError& error) {
  using namespace relay_tx_error;
  // Each alternative has its own branch and there is no default, so adding one to RelayTxError
  // stops the build until it is given a text. All branches must return std::string for std::visit.
  return std::visit(
      base::Overloaded{
          [](const BindingCode& e) { return "relay binding code malformed: " + e.detail; },
          [](const RelayIdLength&) {
            return "relay_id must be " + std::to_string(kRelayIdBytes) + " bytes";
          },
          [](const PayoutKeyHashLength&) {
            return "payout_key_hash must be " + std::to_string(kPayoutKeyHashBytes) + " bytes";
          },
          [](const StakeBelowMinimum&) {
            return std::string("stake amount is below the network minimum stake");
          },
          [](const NotTrepRecord&) {
            return std::string("payload is not a TREP record (magic missing)");
          },
          [](const TrepScriptTooLarge& e) {
            return "TREP script is " + std::to_string(e.script_length) +
                   " bytes, node relays at most " + std::to_string(e.node_limit);
          },
          [](const Pay& e) { return messenger_onchain_pay::display(e.error); },
      },
      error);
}

}  // namespace messenger_onchain_pay::relay_stake
