/*
 * Combines an address derived from the payment seed with a balance that was read beforehand. An
 * unknown network label or a failed derivation fails the whole result, but a failed balance read
 * does not: the address is still returned, with the error text beside it.
 */
#include "messenger_app/wallet/wallet_sides.h"

#include "base/debug_text.h"
#include "messenger_app/registration/payment_account.h"
#include "messenger_onchain_pay/payment_keys.h"

namespace messenger_app::wallet {

base::Result<WalletSides, std::string> sides(base::ByteView payment_seed,
                                             std::string_view network_label,
                                             const BalanceRead& balance) {
  auto network = registration::parse_pay_network(network_label);
  if (!network) {
    return base::fail("unknown network label " + base::debug_quoted(network_label) +
                      ": refusing to derive an address on a guessed network (expected one of "
                      "mainnet, testnet, devnet, regtest — any letter case)");
  }
  auto address = messenger_onchain_pay::derive_address(payment_seed, *network, 0, 0);
  if (!address) return base::fail(messenger_onchain_pay::debug(address.error()));

  WalletSides wallet_sides;
  wallet_sides.transparent_address = address->text;
  // Exactly one of the two fields is set, so a balance of 0 that was really read stays distinct
  // from a failed read.
  if (const auto* atoms = std::get_if<uint64_t>(&balance))
    wallet_sides.transparent_balance = *atoms;
  else
    wallet_sides.transparent_error = std::get<std::string>(balance);
  return wallet_sides;
}

}  // namespace messenger_app::wallet
