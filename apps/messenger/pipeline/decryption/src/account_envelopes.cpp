#include "messenger_app/decryption/account_envelopes.h"

#include <algorithm>
#include <optional>
#include <variant>

#include "messenger_app/cover/cover_envelope.h"
#include "messenger_app/decryption/envelope_steps.h"
#include "messenger_app/inbound/recovery.h"
#include "messenger_app/messaging/blinding_key.h"
#include "messenger_app/messaging/inbound/pending_inbound.h"
#include "messenger_app/messaging/pinned_identity.h"
#include "messenger_app/registration/account_devices.h"
#include "messenger_app/screening/own_device_copies.h"
#include "messenger_app/screening/sender_attribution.h"
#include "messenger_app/screening/unreadable_letter.h"
#include "messenger_store/sessions.h"

namespace messenger_app::messaging {

namespace store = messenger_store;
using messenger_crypto::CryptoError;
using messenger_relay_protocol::Envelope;

namespace {

// The sessions an envelope of the page is tried on: the contacts' in the book's order (oldest
// contact first), then those of the account's other devices.
Result<std::vector<CandidateSession>> account_candidates(store::EncryptedDb& db,
                                                         const SenderBook& book) {
  std::vector<CandidateSession> candidates;
  for (const std::string& contact : book.contacts) {
    if (contact == inbound::kSelfDevices) continue;  // its sessions come last, once
    const std::string chat = thread_of_contact(db, book.threads, contact);
    const std::string peer = TRY(pinned_curve(db, contact)).value_or(std::string());
    append_candidate_sessions(candidates, contact, chat, peer,
                              TRY(store::list_crypto_sessions_all(db, contact)));
  }
  // Own devices' sessions that cannot be listed are as none: contacts still decrypt.
  if (auto own = store::list_crypto_sessions_all(db, inbound::kSelfDevices)) {
    append_candidate_sessions(candidates, inbound::kSelfDevices, inbound::kSelfDevices,
                              std::string(), std::move(own).value());
  }
  return candidates;
}

}  // namespace

Result<std::optional<CandidateSession>> place_account_envelope(
    store::EncryptedDb& db, const SenderBook& book,
    const messenger_crypto::MessengerSession::Route& route) {
  std::string session_id = route.session_id;
  if (session_id.empty()) session_id = store::get_text(db, chain_key(route.ratchet_key));
  if (session_id.empty()) return std::optional<CandidateSession>();
  std::optional<store::StoredCryptoSession> stored =
      TRY(store::get_crypto_session_by_id(db, session_id));
  // Only a session that the walk would try: a contact's, or one of the account's devices'.
  if (!stored) return std::optional<CandidateSession>();
  const std::string& contact = stored->contact_id;
  const bool own = contact == inbound::kSelfDevices;
  if (!own && std::ranges::find(book.contacts, contact) == book.contacts.end())
    return std::optional<CandidateSession>();
  std::vector<CandidateSession> placed;
  std::vector<store::CryptoSessionListItem> rows;
  rows.push_back(std::move(stored->row));
  if (own) {
    append_candidate_sessions(placed, contact, contact, std::string(), std::move(rows));
  } else {
    append_candidate_sessions(placed, contact, thread_of_contact(db, book.threads, contact),
                              TRY(pinned_curve(db, contact)).value_or(std::string()),
                              std::move(rows));
  }
  if (placed.empty()) return std::optional<CandidateSession>();
  return std::optional<CandidateSession>(std::move(placed.front()));
}

namespace {

// One page of the account or request mailbox, envelope by envelope. The sender book and the
// sessions are read when the first envelope that is not settled before the trial needs them.
class AccountPage {
 public:
  AccountPage(const InboundBatch& batch, std::string_view slot,
              messenger_crypto::DeviceIdentity& slot_identity, cover::CoverKey cover_key)
      : batch_(batch),
        slot_(slot),
        slot_identity_(slot_identity),
        steps_(EnvelopeSteps::loading(
            batch.db, std::move(cover_key), own_device_tag(batch.db),
            [this]() -> Result<std::vector<CandidateSession>> {
              return account_candidates(batch_.db, TRY(book()).get());
            },
            [this](const messenger_crypto::MessengerSession::Route& route)
                -> Result<std::optional<CandidateSession>> {
              return place_account_envelope(batch_.db, TRY(book()).get(), route);
            })),
        plan_{.history_key = batch.history_key,
              .slot = slot,
              .onion_only = batch.direct == nullptr,
              .cache = batch.sessions,
              .device_lists_over = batch.direct ? direct_transport(batch) : nullptr} {}
  // The session loader holds the page itself.
  AccountPage(const AccountPage&) = delete;
  AccountPage& operator=(const AccountPage&) = delete;

  Result<void> take(const Envelope& envelope, std::vector<base::Bytes>& delivered,
                    std::vector<std::string>& acks) {
    return steps_.take(
        batch_, envelope, slot_identity_, plan_,
        [this](const Envelope& e, const messenger_crypto::EncryptedEnvelope& record) {
          return first_contact(e, record);
        },
        delivered, acks);
  }

  const std::optional<std::string>& held() const { return held_; }

 private:
  // The envelope as a first contact under the slot's identity, its sender attributed inside
  // the acceptance's transaction; nothing when it is refused.
  Result<std::optional<OpenedEnvelope>> first_contact(
      const Envelope& envelope, const messenger_crypto::EncryptedEnvelope& record) {
    SenderBook& book = TRY(this->book()).get();
    // A device a contact linked is known by the contact's signed list, and a contact's account
    // restored on a new device by the bundle its mailbox publishes; both are asked for before
    // the acceptance's transaction; while either cannot be asked yet, the letter is held. A
    // batch polled over onion asks no relay directly.
    if (plan_.device_lists_over) {
      if (recheck_device_lists_for_first(batch_.db, book, record.sealed, *batch_.transport,
                                         batch_.stop) == FirstSenderCheck::Postponed ||
          recheck_restored_contacts_for_first(batch_.db, book, record.sealed, *batch_.transport,
                                              batch_.stop) == FirstSenderCheck::Postponed) {
        if (!held_) held_ = envelope.header.envelope_id;
        return std::optional<OpenedEnvelope>();
      }
    }
    FirstAcceptOutcome outcome =
        TRY(accept_first_and_persist(batch_.db, slot_, slot_identity_, record));
    if (const auto* refused = std::get_if<FirstRefused>(&outcome)) {
      if (refused->code == CryptoError::FirstMessageNotPrekey ||
          refused->code == CryptoError::SessionCreationFailed)
        note_unreadable_letter(batch_.db);
      (void)steps_.mark_refused(envelope);
      return std::optional<OpenedEnvelope>();
    }
    FirstAccepted& accepted = std::get<FirstAccepted>(outcome);
    SenderAttribution sender = TRY(attribute_sender(batch_.db, book, accepted.sender));
    return std::optional<OpenedEnvelope>(
        steps_.add_first_contact(std::move(accepted), std::move(sender.contact_id),
                                 std::move(sender.chat_id), std::move(sender.device_name)));
  }

  // The threads and contacts, read once for the page.
  Result<std::reference_wrapper<SenderBook>> book() {
    if (!book_)
      book_.emplace(TRY(open_sender_book(batch_.db, registration::self_device_curves(batch_.db))));
    return std::ref(*book_);
  }

  const InboundBatch& batch_;
  std::string_view slot_;
  messenger_crypto::DeviceIdentity& slot_identity_;
  std::optional<SenderBook> book_;
  std::optional<std::string> held_;  // the first envelope left for a later poll
  EnvelopeSteps steps_;
  CommitPlan plan_;
};

}  // namespace

Result<AccountEnvelopesOutcome> decrypt_account_envelopes(
    const InboundBatch& batch, std::string_view slot,
    messenger_crypto::DeviceIdentity& slot_identity, std::span<const Envelope> envelopes) {
  store::EncryptedDb& db = batch.db;
  std::vector<base::Bytes> delivered = TRY(inbound::recover(batch, slot, std::nullopt));
  if (batch.handlers.retry_attachments) {
    TRY(batch.handlers.retry_attachments(db, batch.history_key, batch.direct, batch.attachments_dir,
                                         std::nullopt, batch.stop));
  }
  AccountEnvelopesOutcome outcome;
  // An idle poll's empty page needs none of the batch's context.
  if (!envelopes.empty()) {
    const BlindingKey blinding_key = TRY(load_or_create_blinding_key(db));
    AccountPage page(batch, slot, slot_identity, cover::cover_key(blinding_key));
    for (const Envelope& envelope : envelopes) {
      // A stopped worker leaves the rest of the page on the relay, untouched.
      if (batch.stop.stop_requested()) break;
      TRY(page.take(envelope, delivered, outcome.acknowledge));
    }
    outcome.held = page.held();
  }
  outcome.delivered = delivered.size();
  return outcome;
}

}  // namespace messenger_app::messaging
