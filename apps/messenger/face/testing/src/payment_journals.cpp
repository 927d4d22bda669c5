/*
 * Writes and reads the wallet's payment journal and its ticket records in a profile's store. A
 * payment is journalled first and settled later by its txid; the prefix names the journal, so the
 * same one must be given to all three payment calls. Tickets are kept and listed without a prefix.
 */
#include "messenger_app/face/testing/payment_journals.h"

#include "messenger_app/face/testing/profile_store.h"

namespace messenger_app::face::testing {

base::Result<void, std::string> journal_payment(Profile& profile, const wallet::SendRecord& record,
                                                std::string_view prefix) {
  return wallet::record_signed_send(store_of(profile), record, prefix);
}

base::Result<void, std::string> settle_journalled_payment(Profile& profile, std::string_view txid,
                                                          std::string_view state,
                                                          std::string_view gateway_txid,
                                                          std::string_view outcome,
                                                          std::string_view prefix) {
  // Four string views stand in a row here, so a swapped pair would still compile and settle the
  // wrong thing.
  return wallet::settle_send(store_of(profile), txid, state, gateway_txid, outcome, prefix);
}

base::Result<std::vector<wallet::SendRecord>, std::string> journalled_payments(
    Profile& profile, std::string_view prefix) {
  return wallet::journalled_sends(store_of(profile), prefix);
}

base::Result<void, std::string> keep_tavid_ticket(Profile& profile,
                                                  const wallet::TavidTicketRecord& ticket) {
  return wallet::put_tavid_ticket(store_of(profile), ticket);
}

base::Result<std::vector<wallet::TavidTicketRecord>, std::string> kept_tavid_tickets(
    Profile& profile) {
  return wallet::tavid_tickets(store_of(profile));
}

}  // namespace messenger_app::face::testing
