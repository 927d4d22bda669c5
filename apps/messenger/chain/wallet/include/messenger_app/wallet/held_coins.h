// The coins of the payment account that a payment still without a clear answer may be spending,
// gathered from every journal that records payments from the account (open_payments.h). Every
// spend from the account (a wallet payment, a registration, a TavID commit or reveal, a stake)
// picks its coins after dropping these, so a payment that may be on its way is never spent over.
// Synchronous functions on a borrowed database handle (the caller's lock guards it).
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "messenger_app/wallet/send_journal.h"
#include "messenger_onchain_pay/transactions.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::wallet {

// The held coins ("txid:vout", lower case) as the journals in `db` stand, leaving out those of
// the open payment `own_txid` (a payment being paid again, whose coins are its own to spend).
// A journal that does not read is an error: nothing then says which coins are free.
base::Result<std::set<std::string>, std::string> coins_held_in_profile(
    messenger_store::EncryptedDb& db, std::string_view own_txid = {});

// Drops the coins in `held` from `utxos`; how many were dropped.
size_t drop_held_coins(std::vector<messenger_onchain_pay::Utxo>& utxos,
                       const std::set<std::string>& held);

// The same with the coins held in `db` as its journals stand, for a spend that does not
// recheck the open payments with a gateway first.
base::Result<size_t, std::string> drop_coins_of_open_payments(
    messenger_store::EncryptedDb& db, std::vector<messenger_onchain_pay::Utxo>& utxos,
    std::string_view own_txid = {});

// Words to add to a build failure after `held_back` coins were dropped; empty for none.
std::string held_back_words(size_t held_back);

}  // namespace messenger_app::wallet
