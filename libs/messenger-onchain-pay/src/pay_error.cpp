/*
 * Gives every payment error two texts: a sentence for people and a structural form that names the
 * alternative and quotes its strings. Both functions visit the variant with one handler per
 * alternative and no catch-all, so a new alternative must be given a text in each before the code
 * compiles.
 */
#include "messenger_onchain_pay/pay_error.h"

#include "base/debug_text.h"
#include "base/overloaded.h"

namespace messenger_onchain_pay {

// The relay-stake and handle-name errors embed this text in their own, so a change of wording
// shows there too. Handlers that return a bare literal wrap it in std::string because std::visit
// needs the same return type from each.
std::string display(const PayError& error) {
  using namespace pay_error;
  return std::visit(
      base::Overloaded{
          [](const Derivation& e) { return "key/address derivation failed: " + e.detail; },
          [](const InsufficientFunds&) {
            return std::string("insufficient funds for the registration fee");
          },
          [](const OwnerAddressUnfunded& e) {
            const std::string index = std::to_string(e.index);
            // With index 0, 5000 sat elsewhere and 2 other outputs, the text names address #0,
            // then says "5000 sat is spendable on 2 output(s) at other addresses". The address
            // appears twice, the second time as the place to send funds.
            return "external receive address #" + index + " (" + e.address +
                   ") holds no spendable output; a registration must spend it so it is indexed "
                   "under that address — the handle peers search by. " +
                   std::to_string(e.spendable_elsewhere_sat) + " sat is spendable on " +
                   std::to_string(e.other_outputs) +
                   " output(s) at other addresses: send at least the network fee to " + e.address +
                   " (or move funds there), then retry";
          },
          [](const BadOpReturn& e) { return "invalid OP_RETURN script: " + e.detail; },
          [](const BadRecipient& e) {
            return "recipient is not a valid P2WPKH address for this network: " + e.detail;
          },
          [](const MainnetDisabled&) { return std::string("mainnet coin type not finalized"); },
      },
      error);
}

std::string debug(const PayError& error) {
  using namespace pay_error;
  return std::visit(
      base::Overloaded{
          [](const Derivation& e) { return "Derivation(" + base::debug_quoted(e.detail) + ")"; },
          [](const InsufficientFunds&) { return std::string("InsufficientFunds"); },
          [](const OwnerAddressUnfunded& e) {
            // Alternatives with several fields print them by name in braces; those with a single
            // detail use parentheses, and empty ones only their name.
            return "OwnerAddressUnfunded { index: " + std::to_string(e.index) +
                   ", address: " + base::debug_quoted(e.address) +
                   ", spendable_elsewhere_sat: " + std::to_string(e.spendable_elsewhere_sat) +
                   ", other_outputs: " + std::to_string(e.other_outputs) + " }";
          },
          [](const BadOpReturn& e) { return "BadOpReturn(" + base::debug_quoted(e.detail) + ")"; },
          [](const BadRecipient& e) {
            return "BadRecipient(" + base::debug_quoted(e.detail) + ")";
          },
          [](const MainnetDisabled&) { return std::string("MainnetDisabled"); },
      },
      error);
}

}  // namespace messenger_onchain_pay
