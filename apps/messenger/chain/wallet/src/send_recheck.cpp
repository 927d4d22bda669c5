/*
 * Decides what became of a journalled payment by comparing it with what a gateway reports: the
 * transaction ids in its history and the coins still unspent. The view is gathered first, then a
 * record still open is moved to sent, moved to released, or left open when the evidence is not
 * enough. Coins of open records count as held. Ids and coins are normalised on both sides before
 * they are compared.
 */
#include "messenger_app/wallet/send_recheck.h"

#include <algorithm>

#include "messenger_onchain_pay/client/history_check.h"

namespace messenger_app::wallet {

namespace client = messenger_onchain_pay::client;

// Normalising the id makes coins comparable whatever letter case they came in: id "FF" with output
// 2 gives "ff:2".
std::string coin_key(std::string_view txid, uint32_t vout) {
  return client::norm_hex(txid) + ":" + std::to_string(vout);
}

std::vector<std::string> coin_keys(const messenger_onchain_pay::SignedTx& tx) {
  std::vector<std::string> keys;
  for (const auto& coin : tx.spent) keys.push_back(coin_key(coin.txid, coin.vout));
  return keys;
}

bool is_open(const SendRecord& record) {
  return record.state == kSendSigned || record.state == kSendUnanswered;
}

std::set<std::string> held_coins(std::span<const SendRecord> records) {
  std::set<std::string> held;
  for (const auto& record : records)
    if (is_open(record))
      for (const auto& coin : record.spent) held.insert(client::norm_hex(coin));
  return held;
}

// An error that is not a definite refusal may hide a transaction that did get through, so the
// record stays open and its coins stay held.
std::string_view state_after_broadcast(const base::Result<std::string, client::ClientError>& sent) {
  if (sent) return kSendSent;
  if (sent.error().is_definite_refusal()) return kSendRefused;
  return kSendUnanswered;
}

std::optional<std::string_view> rechecked_state(const SendRecord& record, const GatewayView& view,
                                                uint64_t now_secs) {
  if (!is_open(record)) return std::nullopt;
  // The history is consulted before the coins: a payment that went through has used its own coins,
  // so testing them first would leave it open for good.
  if (view.known_txids.contains(client::norm_hex(record.txid)) ||
      (!record.gateway_txid.empty() &&
       view.known_txids.contains(client::norm_hex(record.gateway_txid))))
    return kSendSent;
  // A coin gone from the unspent set was spent by something the history did not show: the
  // payment stays open rather than free coins that may already be spent by it.
  const bool coins_unspent =
      std::all_of(record.spent.begin(), record.spent.end(),
                  [&](const auto& coin) { return view.unspent.contains(client::norm_hex(coin)); });
  // With no coins listed, all_of answers true and the record passes this check.
  if (!coins_unspent) return std::nullopt;
  // A signed record may still be waiting for its broadcast, so an unknown id proves nothing until
  // the grace period has run out. At exactly signed_at + kSignedGraceSecs it is released; an
  // unanswered record has no such wait.
  if (record.state == kSendSigned && now_secs < record.signed_at + kSignedGraceSecs)
    return std::nullopt;
  return kSendReleased;
}

base::Result<GatewayView, std::string> read_gateway_view(const client::PayClient& payments,
                                                         std::span<const std::string> scripts,
                                                         std::stop_token stop) {
  GatewayView view;
  auto utxos = payments.fetch_utxos(scripts, 0, stop);
  if (!utxos) return base::fail(client::debug(utxos.error()));
  for (const auto& utxo : *utxos) view.unspent.insert(coin_key(utxo.txid, utxo.vout));
  for (uint32_t page = 0; page < kRecheckPages; ++page) {
    auto rows =
        payments.fetch_history_checked(scripts, kRecheckPageRows, page * kRecheckPageRows, stop);
    if (!rows) return base::fail(client::debug(rows.error()));
    for (const auto& row : rows->accepted) view.known_txids.insert(client::norm_hex(row.item.txid));
    // Refused rows count towards the page size. With accepted rows alone, a full page holding one
    // refused row would look like the last page and older payments would go unread.
    if (rows->accepted.size() + rows->refused.size() < kRecheckPageRows) break;
  }
  return view;
}

}  // namespace messenger_app::wallet
