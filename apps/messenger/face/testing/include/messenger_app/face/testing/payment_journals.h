// The payment journals and the TavID commit tickets of a profile as the core keeps them, written
// and read by hand for the desktop's tests that start a profile with payments already open or
// read what a command left there; with the journals' records, states and keys. Synchronous on the
// test's thread, under the lock that guards the profile.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "messenger_app/face/profile.h"
#include "messenger_app/wallet/send_journal.h"
#include "messenger_app/wallet/send_recheck.h"
#include "messenger_app/wallet/tavid_ticket.h"

namespace messenger_app::face::testing {

// A payment written into the journal of `prefix` as it stands before its broadcast, settled
// with the gateway's answer, and every record of that journal.
base::Result<void, std::string> journal_payment(
    Profile& profile, const wallet::SendRecord& record,
    std::string_view prefix = wallet::kSendJournalPrefix);
base::Result<void, std::string> settle_journalled_payment(
    Profile& profile, std::string_view txid, std::string_view state, std::string_view gateway_txid,
    std::string_view outcome, std::string_view prefix = wallet::kSendJournalPrefix);
base::Result<std::vector<wallet::SendRecord>, std::string> journalled_payments(
    Profile& profile, std::string_view prefix = wallet::kSendJournalPrefix);

// A TavID claim's commit ticket written under its commitment, and every ticket that reads.
base::Result<void, std::string> keep_tavid_ticket(Profile& profile,
                                                  const wallet::TavidTicketRecord& ticket);
base::Result<std::vector<wallet::TavidTicketRecord>, std::string> kept_tavid_tickets(
    Profile& profile);

}  // namespace messenger_app::face::testing
