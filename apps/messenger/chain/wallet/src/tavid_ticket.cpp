/*
 * Stores one ticket per commitment, holding a commit payment and, once recorded, the reveal
 * payment that belongs to it. The ticket is put first; later changes read it, alter one part in
 * memory and write the whole ticket back, so they fail when no ticket is stored. Each ticket can
 * also be turned into ordinary send records, which lets code written for the send journal judge
 * its payments by the same states.
 */
#include "messenger_app/wallet/tavid_ticket.h"

#include "messenger_store/kv.h"
#include "messenger_store/store_error.h"

namespace messenger_app::wallet {

std::string tavid_ticket_key(std::string_view commitment_hex) {
  return std::string(kTavidTicketPrefix) + std::string(commitment_hex);
}

base::Result<TavidTicketRecord, wire_json::JsonError> parse_tavid_ticket(base::ByteView stored) {
  return wire_json::from_json<TavidTicketRecord>(stored);
}

base::Result<void, std::string> put_tavid_ticket(messenger_store::EncryptedDb& db,
                                                 const TavidTicketRecord& ticket) {
  auto stored = messenger_store::put_blob(db, tavid_ticket_key(ticket.commitment_hex),
                                          base::as_bytes(wire_json::to_json(ticket)));
  if (!stored) return base::fail(messenger_store::debug(stored.error()));
  return base::ok();
}

namespace {

// Shared read, change and write for a stored ticket. The callback edits a parsed copy and can
// refuse by returning an error; TRY then returns before the write, so the stored ticket keeps its
// former content. A missing ticket and one that does not parse both end in an error before the
// callback runs.
template <class Change>
base::Result<void, std::string> update_ticket(messenger_store::EncryptedDb& db,
                                              std::string_view commitment_hex, Change&& change) {
  auto stored = messenger_store::read_blob(db, tavid_ticket_key(commitment_hex));
  if (!stored) return base::fail(messenger_store::debug(stored.error()));
  if (!*stored) return base::fail("no commit ticket " + std::string(commitment_hex));
  auto ticket = parse_tavid_ticket(base::ByteView(**stored));
  if (!ticket) return base::fail(wire_json::display(ticket.error()));
  TRY(change(*ticket));
  return put_tavid_ticket(db, *ticket);
}

}  // namespace

// The part selects which payment gets the new state and outcome; the other payment in the ticket
// is written back unchanged.
base::Result<void, std::string> settle_tavid_ticket(messenger_store::EncryptedDb& db,
                                                    std::string_view commitment_hex,
                                                    TicketPart part, std::string_view state,
                                                    std::string_view outcome) {
  return update_ticket(db, commitment_hex,
                       [&](TavidTicketRecord& ticket) -> base::Result<void, std::string> {
                         if (part == TicketPart::Commit) {
                           ticket.state = std::string(state);
                           ticket.outcome = std::string(outcome);
                           return base::ok();
                         }
                         // A reveal can be settled only after record_tavid_reveal has put one in
                         // the ticket. The error leaves through update_ticket, so nothing is
                         // written.
                         if (!ticket.reveal)
                           return base::fail("no reveal in ticket " + std::string(commitment_hex));
                         ticket.reveal->state = std::string(state);
                         ticket.reveal->outcome = std::string(outcome);
                         return base::ok();
                       });
}

base::Result<void, std::string> record_tavid_reveal(messenger_store::EncryptedDb& db,
                                                    std::string_view commitment_hex,
                                                    const TavidRevealPayment& reveal) {
  return update_ticket(db, commitment_hex,
                       [&](TavidTicketRecord& ticket) -> base::Result<void, std::string> {
                         // An earlier reveal is replaced whole, including its state and outcome,
                         // so a settlement of the former reveal does not carry over to the new
                         // one.
                         ticket.reveal = reveal;
                         return base::ok();
                       });
}

// Wider than is_open: a released payment no longer holds its coins, yet it still answers true
// here. Sent and refused payments answer false.
bool sent_again_on_retry(std::string_view state) {
  return state == kSendSigned || state == kSendUnanswered || state == kSendReleased;
}

base::Result<std::vector<TavidTicketRecord>, std::string> tavid_tickets(
    messenger_store::EncryptedDb& db) {
  auto blobs = messenger_store::blobs_with_prefix(db, kTavidTicketPrefix);
  if (!blobs) return base::fail(messenger_store::debug(blobs.error()));
  std::vector<TavidTicketRecord> tickets;
  // Tickets that do not parse are skipped and the rest are still returned; a store error has
  // already failed the call above.
  for (const auto& [key, value] : *blobs)
    if (auto ticket = parse_tavid_ticket(base::ByteView(value)))
      tickets.push_back(std::move(ticket).value());
  return tickets;
}

// Gives the commit first and then the reveal, if there is one, so the result has one or two
// entries. The gateway id stays empty in both, which leaves the payment's own txid as the one id a
// recheck can match.
std::vector<std::pair<TicketPart, SendRecord>> ticket_payments(const TavidTicketRecord& ticket) {
  // A ticket without a raw commit transaction has its commit reported as sent and without coins,
  // whatever state it stores. is_open is then false and the commit holds nothing; a reveal in the
  // same ticket is still judged by its own state.
  const bool kept = !ticket.raw_tx.empty();
  std::vector<std::pair<TicketPart, SendRecord>> payments{
      {TicketPart::Commit, SendRecord{.txid = ticket.commit_txid,
                                      .raw_tx = ticket.raw_tx,
                                      .recipient = {},
                                      .amount_sat = 0,
                                      .fee_sat = 0,
                                      .network = ticket.network,
                                      .gateway = ticket.gateway,
                                      .spent = kept ? ticket.spent : std::vector<std::string>(),
                                      .signed_at = ticket.signed_at,
                                      .state = kept ? ticket.state : std::string(kSendSent),
                                      .gateway_txid = {},
                                      .outcome = ticket.outcome}}};
  // The reveal keeps its own network, gateway, coins and signing time, since it is a separate
  // transaction that may be signed much later than the commit. Its price becomes the record's
  // amount.
  if (const auto& reveal = ticket.reveal)
    payments.push_back({TicketPart::Reveal, SendRecord{.txid = reveal->txid,
                                                       .raw_tx = reveal->raw_tx,
                                                       .recipient = {},
                                                       .amount_sat = reveal->price_atoms,
                                                       .fee_sat = 0,
                                                       .network = reveal->network,
                                                       .gateway = reveal->gateway,
                                                       .spent = reveal->spent,
                                                       .signed_at = reveal->signed_at,
                                                       .state = reveal->state,
                                                       .gateway_txid = {},
                                                       .outcome = reveal->outcome}});
  return payments;
}

}  // namespace messenger_app::wallet
