// The TavID commit ticket, kept as compact JSON under "tavid_ticket:{commitment_hex}" in the
// profile store. It holds the only copy of the commit's nonce: without it the commitment can
// never be revealed. It also keeps the signed commit transaction, the coins it spends and what
// became of its broadcast, so that a commit whose broadcast had no clear answer holds its coins
// back from other payments and is sent again as the same transaction, never signed anew.
// Synchronous functions on a borrowed database handle (the caller's lock guards it).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/codec.h"
#include "messenger_app/wallet/send_journal.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::wallet {

inline constexpr std::string_view kTavidTicketPrefix = "tavid_ticket:";

struct TavidTicketRecord {
  static constexpr std::string_view kJsonName = "TavidTicketRecord";
  std::string commitment_hex;  // 64 lower-case hex digits
  std::string name;
  uint32_t owner_index = 0;
  std::string nonce_hex;  // 64 lower-case hex digits
  std::string commit_txid;
  // The commit as signed and sent. Tickets of older builds have none of these: they hold no
  // coins and are never sent again.
  std::string raw_tx;              // hex
  std::vector<std::string> spent;  // "txid:vout" of each coin the commit spends
  std::string network;
  std::string gateway;     // where it was first sent
  uint64_t signed_at = 0;  // Unix seconds
  std::string state;       // the payment journal's states; empty in older tickets
  std::string outcome;     // the gateway's refusal or the failure, once settled otherwise

  template <class V>
  void fields(V& v) {
    v("commitment_hex", commitment_hex);
    v("name", name);
    v("owner_index", owner_index);
    v("nonce_hex", nonce_hex);
    v("commit_txid", commit_txid);
    v("raw_tx", raw_tx, wire_json::defaulted);
    v("spent", spent, wire_json::defaulted);
    v("network", network, wire_json::defaulted);
    v("gateway", gateway, wire_json::defaulted);
    v("signed_at", signed_at, wire_json::defaulted);
    v("state", state, wire_json::defaulted);
    v("outcome", outcome, wire_json::defaulted);
  }
  bool operator==(const TavidTicketRecord&) const = default;
};

std::string tavid_ticket_key(std::string_view commitment_hex);

// Writes the ticket under its commitment; the store error's debug text when it cannot.
base::Result<void, std::string> put_tavid_ticket(messenger_store::EncryptedDb& db,
                                                 const TavidTicketRecord& ticket);

// Sets the state and outcome of the ticket of `commitment_hex`; a missing or unreadable
// ticket is an error.
base::Result<void, std::string> settle_tavid_ticket(messenger_store::EncryptedDb& db,
                                                    std::string_view commitment_hex,
                                                    std::string_view state,
                                                    std::string_view outcome);

// Every stored ticket that reads; the others are skipped.
base::Result<std::vector<TavidTicketRecord>, std::string> tavid_tickets(
    messenger_store::EncryptedDb& db);

// The commit of a ticket as a journalled payment, for the recheck and the held coins: a ticket
// of an older build is one no longer open.
SendRecord commit_payment(const TavidTicketRecord& ticket);

}  // namespace messenger_app::wallet
