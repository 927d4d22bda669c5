/*
 * Stores commit tickets as JSON blobs, one per commitment, and turns them into payment records.
 * Settling is a read, a change of two fields and a write through the same function that first
 * stored the ticket. Listing goes by the key prefix, so it finds whatever was written under
 * tavid_ticket_key. Nothing here locks or opens a transaction, so the caller must keep other
 * writers out between the read and the write of a settlement.
 */
#include "messenger_app/wallet/tavid_ticket.h"

#include "messenger_store/kv.h"
#include "messenger_store/store_error.h"

namespace messenger_app::wallet {

std::string tavid_ticket_key(std::string_view commitment_hex) {
  return std::string(kTavidTicketPrefix) + std::string(commitment_hex);
}

base::Result<void, std::string> put_tavid_ticket(messenger_store::EncryptedDb& db,
                                                 const TavidTicketRecord& ticket) {
  auto stored = messenger_store::put_blob(db, tavid_ticket_key(ticket.commitment_hex),
                                          base::as_bytes(wire_json::to_json(ticket)));
  if (!stored) return base::fail(messenger_store::debug(stored.error()));
  return base::ok();
}

base::Result<void, std::string> settle_tavid_ticket(messenger_store::EncryptedDb& db,
                                                    std::string_view commitment_hex,
                                                    std::string_view state,
                                                    std::string_view outcome) {
  auto stored = messenger_store::read_blob(db, tavid_ticket_key(commitment_hex));
  if (!stored) return base::fail(messenger_store::debug(stored.error()));
  // The outer result tells whether the store could be read, the inner optional whether the key
  // exists; a missing ticket is refused here and not created.
  if (!*stored) return base::fail("no commit ticket " + std::string(commitment_hex));
  auto ticket = wire_json::from_json<TavidTicketRecord>(base::ByteView(**stored));
  if (!ticket) return base::fail(wire_json::display(ticket.error()));
  ticket->state = std::string(state);
  // Both fields are replaced together, so an empty outcome clears an earlier one.
  ticket->outcome = std::string(outcome);
  // The key is built again from the ticket's own commitment_hex, not from the argument. The two
  // agree because put_tavid_ticket files each ticket under that field.
  return put_tavid_ticket(db, *ticket);
}

// A store failure fails the call, while a blob that does not parse is passed over, so one damaged
// ticket does not hide the others.
base::Result<std::vector<TavidTicketRecord>, std::string> tavid_tickets(
    messenger_store::EncryptedDb& db) {
  auto blobs = messenger_store::blobs_with_prefix(db, kTavidTicketPrefix);
  if (!blobs) return base::fail(messenger_store::debug(blobs.error()));
  std::vector<TavidTicketRecord> tickets;
  for (const auto& [key, value] : *blobs)
    if (auto ticket = wire_json::from_json<TavidTicketRecord>(base::ByteView(value)))
      tickets.push_back(std::move(ticket).value());
  return tickets;
}

// An empty raw_tx marks a ticket without a stored transaction: it becomes a sent payment with no
// coins, whatever its own state and spent fields say. With a raw_tx both are passed on unchanged.
// Amount and fee are 0 because the ticket does not record them.
SendRecord commit_payment(const TavidTicketRecord& ticket) {
  return SendRecord{.txid = ticket.commit_txid,
                    .raw_tx = ticket.raw_tx,
                    .recipient = {},
                    .amount_sat = 0,
                    .fee_sat = 0,
                    .network = ticket.network,
                    .gateway = ticket.gateway,
                    .spent = ticket.raw_tx.empty() ? std::vector<std::string>() : ticket.spent,
                    .signed_at = ticket.signed_at,
                    .state = ticket.raw_tx.empty() ? std::string(kSendSent) : ticket.state,
                    .gateway_txid = {},
                    .outcome = ticket.outcome};
}

}  // namespace messenger_app::wallet
