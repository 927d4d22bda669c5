/*
 * Turns the open payments into a set of coin keys and erases the matching outputs from the list a
 * spend will pick from. An error from the journals is passed on before anything is erased.
 */
#include "messenger_app/wallet/held_coins.h"

#include "messenger_app/wallet/open_payments.h"
#include "messenger_app/wallet/send_recheck.h"
#include "messenger_onchain_pay/client/history_check.h"

namespace messenger_app::wallet {

base::Result<std::set<std::string>, std::string> coins_held_in_profile(
    messenger_store::EncryptedDb& db, std::string_view own_txid) {
  const std::string own =
      own_txid.empty() ? std::string() : messenger_onchain_pay::client::norm_hex(own_txid);
  std::vector<SendRecord> payments;
  // An empty `own_txid` leaves out nothing. For a relay stake the compared id is that of its first
  // transaction, so a package's later transaction does not match here.
  for (auto& payment : TRY(open_payments(db)))
    if (own.empty() || messenger_onchain_pay::client::norm_hex(payment.record.txid) != own)
      payments.push_back(std::move(payment.record));
  return held_coins(payments);
}

size_t drop_held_coins(std::vector<messenger_onchain_pay::Utxo>& utxos,
                       const std::set<std::string>& held) {
  // Both sides must be built by the same key form, or a held coin would stay in the list.
  return std::erase_if(
      utxos, [&](const auto& utxo) { return held.contains(coin_key(utxo.txid, utxo.vout)); });
}

base::Result<size_t, std::string> drop_coins_of_open_payments(
    messenger_store::EncryptedDb& db, std::vector<messenger_onchain_pay::Utxo>& utxos,
    std::string_view own_txid) {
  return drop_held_coins(utxos, TRY(coins_held_in_profile(db, own_txid)));
}

// The leading space lets the words follow a message directly.
std::string held_back_words(size_t held_back) {
  if (held_back == 0) return {};
  return " (" + std::to_string(held_back) +
         " coin(s) held back: an earlier payment without a clear answer spends them)";
}

}  // namespace messenger_app::wallet
