// The payments of the payment account that may still be on their way, read from every journal
// that records payments from the account, each with what writing its settlement needs: the
// wallet's payments, the registrations' payments, the TavID commits and reveals, the relay stakes
// and deregistrations, and the records of an identity rotation. The coins the account holds back
// and the recheck of payments without a clear answer both read them here, so a journal added
// later is added once. Synchronous functions on a borrowed database handle (the caller's lock
// guards it).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "messenger_app/wallet/send_journal.h"
#include "messenger_app/wallet/tavid_ticket.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::wallet {

// The journal an open payment is recorded in.
enum class PaymentJournal { WalletSend, RegistrationPayment, TavidTicket, RelayStake, Rotation };

struct OpenPayment {
  PaymentJournal journal = PaymentJournal::WalletSend;
  // The payment in the payment journal's form, "signed" or "unanswered". A relay stake's is its
  // first transaction (the parent of a package), with the last as the gateway's; it names no
  // network.
  SendRecord record;
  std::string commitment_hex;            // a TavID payment's ticket
  TicketPart part = TicketPart::Commit;  // a TavID payment's step
  std::vector<std::string> stake_txids;  // a relay stake's transactions, parent first
  bool tombstone = false;                // a rotation payment's record kind
};

// Every open payment in `db`: the wallet's and the registrations' payments, the TavID commits
// and reveals, the relay stakes and deregistrations, then the rotation's two records. A journal
// that does not read is an error: it may name a payment on its way.
base::Result<std::vector<OpenPayment>, std::string> open_payments(messenger_store::EncryptedDb& db);

// Whether a recheck can ask a gateway about the payment. A rotation's journal of an older build
// names no gateway: it waits for the rotation's own next send. A stake submission of an older
// build names no coins (nothing says what it spends), and one without transactions names nothing
// to look for: both are left to the stake's own check of its journal.
bool can_be_rechecked(const OpenPayment& payment);

// Writes into the payment's journal the state `next` ("sent" or "released") that a recheck found.
// A TavID commit or reveal is only released here: one the history shows is settled by its own
// broadcast's answer, when that step is asked for again. A stake's submission is settled only
// while it is still open, and a failure to write it is dropped (it stays open); the other
// journals give the store error's debug text.
base::Result<void, std::string> settle_rechecked(messenger_store::EncryptedDb& db,
                                                 const OpenPayment& payment, std::string_view next);

}  // namespace messenger_app::wallet
