/*
 * Collects the coins that the profile's open payments spend and takes them out of a list of
 * spendable outputs. Sends, registration payments, ticket payments and rotation broadcasts are
 * first brought to one record form, from which the held set is computed; stake coins join it
 * afterwards. A source that cannot be read fails the whole collection, since a partial set would
 * offer coins that an unread payment already spends.
 */
#include "messenger_app/wallet/held_coins.h"

#include "messenger_app/relay_wizard/stake_journal.h"
#include "messenger_app/wallet/send_journal.h"
#include "messenger_app/wallet/send_recheck.h"
#include "messenger_app/wallet/tavid_ticket.h"
#include "messenger_onchain_pay/client/history_check.h"

namespace messenger_app::wallet {
// An entry with an empty state counts as signed, not as settled.
SendRecord rotation_payment(const registration::RotationBroadcast& entry) {
  SendRecord record;
  record.txid = entry.txid;
  record.network = entry.network;
  record.gateway = entry.gateway;
  record.signed_at = entry.signed_at;
  record.state = entry.state.empty() ? std::string(kSendSigned) : entry.state;
  for (const auto& input : entry.inputs) record.spent.push_back(coin_key(input.txid, input.vout));
  return record;
}

base::Result<std::set<std::string>, std::string> coins_held_in_profile(
    messenger_store::EncryptedDb& db, std::string_view own_txid) {
  std::vector<SendRecord> payments = TRY(journalled_sends(db));
  for (auto& payment : TRY(journalled_sends(db, kRegistrationPaymentPrefix)))
    payments.push_back(std::move(payment));
  for (const auto& ticket : TRY(tavid_tickets(db)))
    for (auto& [part, payment] : ticket_payments(ticket)) payments.push_back(std::move(payment));
  // The plain entry and the tombstone entry are read separately; either may be absent and then
  // adds nothing.
  for (bool tombstone : {false, true})
    if (auto entry = TRY(registration::read_rotation_broadcast(db, tombstone)))
      payments.push_back(rotation_payment(*entry));
  // Drops the named payment's own records, so that coins held by it alone stay available to it.
  // Both ids go through norm_hex, so they are compared in one form. Stake coins are merged later
  // and are not affected by this.
  if (!own_txid.empty()) {
    const std::string own = messenger_onchain_pay::client::norm_hex(own_txid);
    std::erase_if(payments, [&](const SendRecord& payment) {
      return messenger_onchain_pay::client::norm_hex(payment.txid) == own;
    });
  }
  std::set<std::string> held = held_coins(payments);
  held.merge(relay_wizard::held_stake_coins(TRY(relay_wizard::stake_journal(db))));
  return held;
}

// Matches on the coin_key text, the same key that rotation_payment writes. Returns how many
// outputs were removed; the rest keep their order.
size_t drop_held_coins(std::vector<messenger_onchain_pay::Utxo>& utxos,
                       const std::set<std::string>& held) {
  return std::erase_if(
      utxos, [&](const auto& utxo) { return held.contains(coin_key(utxo.txid, utxo.vout)); });
}

base::Result<size_t, std::string> drop_coins_of_open_payments(
    messenger_store::EncryptedDb& db, std::vector<messenger_onchain_pay::Utxo>& utxos,
    std::string_view own_txid) {
  // TRY returns before the list is touched, so a failed read leaves `utxos` unchanged.
  return drop_held_coins(utxos, TRY(coins_held_in_profile(db, own_txid)));
}

// Starts with a space so that it can be appended to a message as it is: 0 adds nothing, 2 adds "
// (2 coin(s) held back: …)".
std::string held_back_words(size_t held_back) {
  if (held_back == 0) return {};
  return " (" + std::to_string(held_back) +
         " coin(s) held back: an earlier payment without a clear answer spends them)";
}

}  // namespace messenger_app::wallet
