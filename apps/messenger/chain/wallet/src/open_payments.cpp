/*
 * Brings five kinds of journalled payment into one form, so that coin holding and rechecking need
 * not know where each came from. open_payments converts and filters the records; can_be_rechecked
 * then tells which of them a gateway can be asked about, and settle_rechecked uses the journal tag
 * and the extra fields to write the result back where the payment was read. The first journal that
 * fails to read ends the gathering with its error.
 */
#include "messenger_app/wallet/open_payments.h"

#include "messenger_app/registration/rotation_journal.h"
#include "messenger_app/relay_wizard/stake_journal.h"
#include "messenger_app/wallet/send_recheck.h"

namespace messenger_app::wallet {
namespace {

namespace relay_wizard = messenger_app::relay_wizard;

// A relay stake or deregistration still open, as a journalled payment: the history naming
// either transaction of a package (parent or child) shows it went out.
OpenPayment stake_payment(const relay_wizard::StakeSubmission& entry) {
  // With transactions P and C, `txid` is P and `gateway_txid` is C; a single transaction fills
  // both. Without transactions both stay empty, though the coins are still carried over.
  OpenPayment payment{.journal = PaymentJournal::RelayStake};
  if (!entry.txids.empty()) {
    payment.record.txid = entry.txids.front();
    payment.record.gateway_txid = entry.txids.back();
  }
  payment.record.gateway = entry.gateway;
  payment.record.spent = entry.spent;
  payment.record.signed_at = entry.signed_at;
  // Every state other than submitting becomes unanswered, so this must be given open submissions
  // only. A submitting one maps to signed and so gets the recheck's grace time.
  payment.record.state =
      std::string(entry.state == relay_wizard::kSubmitting ? kSendSigned : kSendUnanswered);
  payment.stake_txids = entry.txids;
  return payment;
}

// A rotation record's journal entry as a journalled payment: one written before its broadcast
// and never answered (or by a build that kept no state) is signed.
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

}  // namespace

base::Result<std::vector<OpenPayment>, std::string> open_payments(
    messenger_store::EncryptedDb& db) {
  std::vector<OpenPayment> payments;
  // The common filter: settled payments are dropped here, as are commits from older tickets, whose
  // state is not an open one.
  auto add = [&](OpenPayment payment) {
    if (is_open(payment.record)) payments.push_back(std::move(payment));
  };
  for (auto [journal, prefix] :
       {std::pair(PaymentJournal::WalletSend, kSendJournalPrefix),
        std::pair(PaymentJournal::RegistrationPayment, kRegistrationPaymentPrefix)})
    for (auto& record : TRY(journalled_sends(db, prefix)))
      add({.journal = journal, .record = std::move(record)});
  for (const auto& ticket : TRY(tavid_tickets(db)))
    for (auto& [part, record] : ticket_payments(ticket))
      add({.journal = PaymentJournal::TavidTicket,
           .record = std::move(record),
           .commitment_hex = ticket.commitment_hex,
           .part = part});
  // The check has to come before the conversion: stake_payment yields only signed or unanswered,
  // so an accepted or released stake would pass the filter in `add` and hold its coins.
  for (const auto& entry : TRY(relay_wizard::stake_journal(db)))
    if (relay_wizard::is_open_submission(entry)) add(stake_payment(entry));
  // Each of the two rotation records may be absent, in which case nothing is added for it.
  for (bool tombstone : {false, true})
    if (auto entry = TRY(registration::read_rotation_broadcast(db, tombstone)))
      add({.journal = PaymentJournal::Rotation,
           .record = rotation_payment(*entry),
           .tombstone = tombstone});
  return payments;
}

bool can_be_rechecked(const OpenPayment& payment) {
  switch (payment.journal) {
    case PaymentJournal::Rotation:
      return !payment.record.gateway.empty();
    case PaymentJournal::RelayStake:
      // Without listed coins, the test that every spent coin is still unspent would hold
      // trivially, which is no evidence for a release.
      return !payment.stake_txids.empty() && !payment.record.spent.empty();
    case PaymentJournal::WalletSend:
    case PaymentJournal::RegistrationPayment:
    case PaymentJournal::TavidTicket:
      return true;
  }
  // Reached only by a value outside the enumerators.
  return false;
}

base::Result<void, std::string> settle_rechecked(messenger_store::EncryptedDb& db,
                                                 const OpenPayment& payment,
                                                 std::string_view next) {
  const auto& record = payment.record;
  switch (payment.journal) {
    case PaymentJournal::Rotation:
      return registration::settle_rotation_broadcast(db, payment.tombstone, record.txid, next);
    case PaymentJournal::RelayStake:
      // The stake journal has its own state names, so sent becomes accepted and anything else
      // becomes released. The full transaction list is passed because the entry is found by all
      // its ids, not by the first.
      if (next == kSendSent)
        relay_wizard::settle_open_submission(db, payment.stake_txids, relay_wizard::kAccepted, "");
      else
        relay_wizard::settle_open_submission(db, payment.stake_txids, relay_wizard::kReleased,
                                             kReleasedOutcome);
      return base::ok();
    case PaymentJournal::TavidTicket:
      // A ticket payment found sent returns success with nothing written, so it remains open and
      // its coins stay held.
      if (next != kSendReleased) return base::ok();
      return settle_tavid_ticket(db, payment.commitment_hex, payment.part, next, kReleasedOutcome);
    case PaymentJournal::WalletSend:
    case PaymentJournal::RegistrationPayment:
      break;
  }
  // A payment found in the history without a recorded gateway id takes its own: with txid T and an
  // empty `gateway_txid`, T is stored. An id already recorded is kept.
  const std::string gateway_txid =
      next == kSendSent && record.gateway_txid.empty() ? record.txid : record.gateway_txid;
  // A release replaces the earlier outcome text; otherwise that text is written back unchanged.
  const std::string outcome =
      next == kSendReleased ? std::string(kReleasedOutcome) : record.outcome;
  // The prefix must be that of the journal the record was read from, since settling a record
  // missing under its prefix is an error.
  return settle_send(db, record.txid, next, gateway_txid, outcome,
                     payment.journal == PaymentJournal::WalletSend ? kSendJournalPrefix
                                                                   : kRegistrationPaymentPrefix);
}

}  // namespace messenger_app::wallet
