/*
 * Builds the wizard's errors, each a kind that callers branch on, a text for the user and, for
 * Gateway and Tx, a retryable flag. Client errors pass first through gateway_failure, which
 * reduces them to a message and that flag, and then through gateway() or tx(), which add a prefix.
 * The kind and the flag together decide in worth_next_gateway whether another gateway is tried.
 */
#include "messenger_app/relay_wizard/relay_wizard_error.h"

#include "base/debug_text.h"

namespace messenger_app::relay_wizard {

using Kind = RelayWizardErrorKind;

// Both overloads take the flag from is_retryable_read, so they suit failed reads. A failed
// broadcast is judged differently, by tx_of_client.
GatewayFailure gateway_failure(const messenger_gateway_client::GatewayError& error) {
  return {messenger_gateway_client::debug(error), error.is_retryable_read()};
}

GatewayFailure gateway_failure(const messenger_onchain_pay::client::ClientError& error) {
  return {messenger_onchain_pay::client::debug(error), error.is_retryable_read()};
}

RelayWizardError RelayWizardError::no_binding() {
  return {Kind::NoBinding,
          "no relay binding code saved — paste the code from `tavrin-relay setup` first"};
}

RelayWizardError RelayWizardError::bad_binding(std::string_view reason) {
  return {Kind::BadBinding, "relay binding code is malformed: " + std::string(reason)};
}

RelayWizardError RelayWizardError::no_gateway() {
  return {Kind::NoGateway, "gateway is not configured (Settings → gateway URL)"};
}

RelayWizardError RelayWizardError::min_stake_unknown(
    const messenger_gateway_client::RelayStakeUnknown& why) {
  return {Kind::MinStakeUnknown, messenger_gateway_client::display(why)};
}

// The three amounts are printed as given and not checked against each other, so the caller keeps
// short_by equal to need minus have. For 1200, 1000 and 200 the text reads "need 1200 atoms, have
// 1000 (short 200)".
RelayWizardError RelayWizardError::insufficient_funds(uint64_t need, uint64_t have,
                                                      uint64_t short_by) {
  return {Kind::InsufficientFunds, "insufficient balance: need " + std::to_string(need) +
                                       " atoms, have " + std::to_string(have) + " (short " +
                                       std::to_string(short_by) + ")"};
}

RelayWizardError RelayWizardError::already_staked() {
  return {Kind::AlreadyStaked,
          "relay is already ACTIVE with your payout address — nothing to stake"};
}

// Shares the NothingToDereg kind with a pending deregistration, so callers that need to tell the
// two apart have only the text.
RelayWizardError RelayWizardError::bound_relay_not_active(std::string_view relay_id) {
  return {Kind::NothingToDereg,
          "nothing to deregister: the relay of the saved binding code (relay id " +
              std::string(relay_id) +
              ") is not the active relay paid to your payout address"};
}

RelayWizardError RelayWizardError::submission_pending(std::string_view operation,
                                                      std::string_view txid,
                                                      std::string_view state) {
  // Only the exact word "stake" selects the stake wording and AlreadyStaked. Any other operation
  // string is described as a deregistration.
  const bool stake = operation == "stake";
  return {stake ? Kind::AlreadyStaked : Kind::NothingToDereg,
          std::string(stake ? "a stake" : "a deregistration") +
              " of this relay is already on its way (transaction " + std::string(txid) + ", " +
              std::string(state) +
              ") — it is not paid again; wait until the chain shows it, or until the gateway "
              "no longer knows it"};
}

// The label goes through debug_quoted because it is arbitrary input that was just found not to
// name a network.
RelayWizardError RelayWizardError::bad_network(std::string_view label) {
  return {Kind::BadNetwork, "unknown network label " + base::debug_quoted(label) +
                                " — cannot derive a payout address on a guessed network"};
}

RelayWizardError RelayWizardError::gateway(const GatewayFailure& failure) {
  return {Kind::Gateway, "gateway/network error: " + failure.message, failure.retryable};
}

// Also used for failures that are neither a build nor a broadcast: a binding code that cannot be
// stored comes back with this kind and prefix.
RelayWizardError RelayWizardError::tx(const GatewayFailure& failure) {
  return {Kind::Tx, "transaction build/broadcast error: " + failure.message, failure.retryable};
}

// This kind falls into the default branch of worth_next_gateway, so a refused package is not
// offered to another gateway.
RelayWizardError RelayWizardError::package_refused(std::string_view words) {
  return {Kind::PackageRefused, "узел отверг пакет регистрации реле: " + std::string(words)};
}

// `left` and `needed` are block counts, `boundary` is a height and appears twice in the text. With
// 2, 6 and 1440 the user reads that 2 blocks are left before height 1440, that 6 are needed, and
// to wait for block 1440.
RelayWizardError RelayWizardError::epoch_boundary_near(int64_t left, int64_t needed,
                                                       int64_t boundary) {
  const std::string at = std::to_string(boundary);
  return {Kind::EpochBoundaryNear,
          "only " + std::to_string(left) +
              " block(s) left before the relay payout epoch boundary at height " + at +
              " (the wizard needs at least " + std::to_string(needed) +
              "): a registration mined at or after that height is judged by the NEXT S(E), "
              "which may be up to 25% higher, and the node evicts it from the mempool — wait "
              "for block " +
              at + " and register then"};
}

// Another gateway may report the length, so worth_next_gateway lets the search go on after this
// error.
RelayWizardError RelayWizardError::epoch_length_unknown() {
  return {Kind::EpochLengthUnknown,
          "the gateway did not report the relay payout epoch length (relay_payout_epoch): the "
          "wizard cannot check that S(E) still holds at the height the registration lands, and "
          "does not guess it"};
}

}  // namespace messenger_app::relay_wizard
