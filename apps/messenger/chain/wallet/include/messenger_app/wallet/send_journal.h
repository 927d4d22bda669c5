// The journal of the wallet's payments, and in the same form that of the registration
// payments: each signed transaction is written to the profile database before it is broadcast,
// and then settled by what the payment gateway answered, so a payment whose answer was lost is
// still known by its transaction and never taken for one that did not happen. Synchronous functions
// on a borrowed database handle (the caller's lock guards it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/codec.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::wallet {

inline constexpr std::string_view kSendJournalPrefix = "wallet_send:";
// A registration layer's payment (transparent or shielded): no recipient and no amount; the
// spent coins of a shielded one are every coin offered to its builder.
inline constexpr std::string_view kRegistrationPaymentPrefix = "registration_payment:";

// Written before the broadcast; then sent, refused or unanswered; an unanswered one is later
// sent or released.
inline constexpr std::string_view kSendSigned = "signed";
inline constexpr std::string_view kSendSent = "sent";
// The gateway refused the transaction: its coins were not spent.
inline constexpr std::string_view kSendRefused = "refused";
// No usable answer came (a server failure, a cut connection, an answer that does not read):
// the transaction may or may not be on its way.
inline constexpr std::string_view kSendUnanswered = "unanswered";
// An unanswered payment that a later recheck found unknown to the gateway, its coins unspent.
inline constexpr std::string_view kSendReleased = "released";

struct SendRecord {
  static constexpr std::string_view kJsonName = "WalletSendRecord";
  std::string txid;    // as signed here, display order
  std::string raw_tx;  // hex, what was broadcast
  std::string recipient;
  uint64_t amount_sat = 0;
  uint64_t fee_sat = 0;
  std::string network;
  std::string gateway;
  std::vector<std::string> spent;  // "txid:vout" of each coin the transaction spends
  uint64_t signed_at = 0;          // Unix seconds
  std::string state = std::string(kSendSigned);
  std::string gateway_txid;  // what the gateway answered, once sent
  std::string outcome;       // the gateway's refusal or the failure, once settled otherwise

  template <class V>
  void fields(V& v) {
    v("txid", txid);
    v("raw_tx", raw_tx);
    v("recipient", recipient);
    v("amount_sat", amount_sat);
    v("fee_sat", fee_sat);
    v("network", network);
    v("gateway", gateway);
    v("spent", spent);
    v("signed_at", signed_at);
    v("state", state);
    v("gateway_txid", gateway_txid, wire_json::defaulted);
    v("outcome", outcome, wire_json::defaulted);
  }
  bool operator==(const SendRecord&) const = default;
};

// Each function works on the journal of `prefix`: the wallet's payments unless told otherwise.

// Writes the record under its transaction id; the store error's debug text when it cannot.
base::Result<void, std::string> record_signed_send(messenger_store::EncryptedDb& db,
                                                   const SendRecord& record,
                                                   std::string_view prefix = kSendJournalPrefix);

// Sets the state of the record of `txid` (and what the gateway said); a missing record is an
// error, so a settlement is never written for a payment that was not journalled.
base::Result<void, std::string> settle_send(messenger_store::EncryptedDb& db, std::string_view txid,
                                            std::string_view state, std::string_view gateway_txid,
                                            std::string_view outcome,
                                            std::string_view prefix = kSendJournalPrefix);

// Every journalled payment, by transaction id; records that do not read are skipped.
base::Result<std::vector<SendRecord>, std::string> journalled_sends(
    messenger_store::EncryptedDb& db, std::string_view prefix = kSendJournalPrefix);

}  // namespace messenger_app::wallet
