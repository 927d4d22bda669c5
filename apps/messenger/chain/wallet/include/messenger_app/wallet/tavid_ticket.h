// The TavID commit ticket, kept as compact JSON under "tavid_ticket:{commitment_hex}" in the
// profile store. It holds the only copy of the commit's nonce: without it the commitment can
// never be revealed. It also keeps the signed commit transaction and, once one is signed, the
// reveal, each with the coins it spends and what became of its broadcast, so that a commit or
// reveal whose broadcast had no clear answer holds its coins back from other payments and is
// sent again as the same transaction, never signed anew and paid twice.
// Synchronous functions on a borrowed database handle (the caller's lock guards it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "json/codec.h"
#include "messenger_app/wallet/send_journal.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::wallet {

inline constexpr std::string_view kTavidTicketPrefix = "tavid_ticket:";

// The reveal as signed and sent, with the price it pays.
struct TavidRevealPayment {
  static constexpr std::string_view kJsonName = "TavidRevealPayment";
  std::string txid;
  std::string raw_tx;              // hex
  std::vector<std::string> spent;  // "txid:vout" of each coin the reveal spends
  std::string network;
  std::string gateway;  // where it was first sent
  uint64_t signed_at = 0;
  uint64_t price_atoms = 0;
  int64_t price_height = 0;
  std::string state;  // the payment journal's states
  std::string outcome;

  template <class V>
  void fields(V& v) {
    v("txid", txid);
    v("raw_tx", raw_tx);
    v("spent", spent);
    v("network", network);
    v("gateway", gateway);
    v("signed_at", signed_at);
    v("price_atoms", price_atoms);
    v("price_height", price_height);
    v("state", state);
    v("outcome", outcome, wire_json::defaulted);
  }
  bool operator==(const TavidRevealPayment&) const = default;
};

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
  std::optional<TavidRevealPayment> reveal;  // the newest reveal signed here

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
    v("reveal", reveal, wire_json::omit_when_absent);
  }
  bool operator==(const TavidTicketRecord&) const = default;
};

std::string tavid_ticket_key(std::string_view commitment_hex);

// The ticket in a stored value, as put_tavid_ticket wrote it.
base::Result<TavidTicketRecord, wire_json::JsonError> parse_tavid_ticket(base::ByteView stored);

// Writes the ticket under its commitment; the store error's debug text when it cannot.
base::Result<void, std::string> put_tavid_ticket(messenger_store::EncryptedDb& db,
                                                 const TavidTicketRecord& ticket);

// The two payments of a ticket.
enum class TicketPart { Commit, Reveal };

// Sets the state and outcome of the commit or the reveal of the ticket of `commitment_hex`; a
// missing or unreadable ticket, or one without that payment, is an error.
base::Result<void, std::string> settle_tavid_ticket(messenger_store::EncryptedDb& db,
                                                    std::string_view commitment_hex,
                                                    TicketPart part, std::string_view state,
                                                    std::string_view outcome);

// Keeps the reveal in the ticket of `commitment_hex`, in place of an earlier one.
base::Result<void, std::string> record_tavid_reveal(messenger_store::EncryptedDb& db,
                                                    std::string_view commitment_hex,
                                                    const TavidRevealPayment& reveal);

// Whether a payment of a ticket in `state` is sent again, as it was signed, when the same step
// is asked for again: one signed here and never answered sent or refused may be on its way.
bool sent_again_on_retry(std::string_view state);

// Every stored ticket that reads; the others are skipped.
base::Result<std::vector<TavidTicketRecord>, std::string> tavid_tickets(
    messenger_store::EncryptedDb& db);

// The commit and the reveal of a ticket as journalled payments, for the recheck and the held
// coins: the commit of a ticket of an older build is one no longer open.
std::vector<std::pair<TicketPart, SendRecord>> ticket_payments(const TavidTicketRecord& ticket);

}  // namespace messenger_app::wallet
