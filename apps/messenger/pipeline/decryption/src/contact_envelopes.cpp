#include "messenger_app/decryption/contact_envelopes.h"

#include <variant>

#include "json/codec.h"
#include "messenger_app/cover/cover_envelope.h"
#include "messenger_app/decryption/envelope_steps.h"
#include "messenger_app/inbound/recovery.h"
#include "messenger_app/messaging/blinding_key.h"
#include "messenger_app/messaging/contact_trust.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/messaging/pinned_identity.h"
#include "messenger_app/screening/own_device_copies.h"
#include "messenger_store/contacts.h"
#include "messenger_store/sessions.h"

namespace messenger_app::messaging {

namespace store = messenger_store;
using messenger_crypto::MessengerSession;
using messenger_relay_protocol::Envelope;

namespace {

// The contact's stored sessions, newest first, then its cached primary session unless a stored
// row is the same session.
Result<std::vector<CandidateSession>> contact_candidates(
    store::EncryptedDb& db, std::string_view contact, std::string_view chat,
    const std::optional<MessengerSession>& primary) {
  std::vector<CandidateSession> candidates;
  const std::string peer = TRY(pinned_curve(db, contact)).value_or(std::string());
  append_candidate_sessions(candidates, contact, chat, peer,
                            TRY(store::list_crypto_sessions_all(db, contact)));
  if (primary) {
    const std::string id = primary->session_id();
    bool stored = false;
    for (const CandidateSession& candidate : candidates)
      stored |= candidate.session.session_id() == id;
    if (!stored) {
      candidates.push_back({.contact_id = std::string(contact),
                            .chat_id = std::string(chat),
                            .device_name = std::string(kPrimarySlot),
                            .session = primary->clone()});
    }
  }
  return candidates;
}

// One page with one contact's sessions, envelope by envelope.
class ContactPage {
 public:
  ContactPage(const InboundBatch& batch, std::string_view contact, std::string_view chat,
              messenger_crypto::DeviceIdentity& identity, SessionTrust trust, EnvelopeSteps steps)
      : batch_(batch),
        contact_(contact),
        chat_(chat),
        identity_(identity),
        trust_(std::move(trust)),
        steps_(std::move(steps)),
        plan_{.history_key = batch.history_key,
              .slot = kPrimarySlot,
              .trust = trust_,
              .ensure_thread = false,
              .onion_only = true,
              .cache = batch.sessions,
              .device_lists_over = direct_transport(batch)} {}

  // A wrap without an Olm record gets the contact's marker and no row: anyone can wrap to the
  // published key, so nothing ties it to this contact's chat.
  Result<void> take(const Envelope& envelope, std::vector<base::Bytes>& delivered,
                    std::vector<std::string>& acks) {
    return steps_.take(
        batch_, envelope, identity_, plan_,
        [this](const Envelope& e, const messenger_crypto::EncryptedEnvelope& record) {
          return first_contact(e, record);
        },
        delivered, acks);
  }

  EnvelopeSteps& steps() { return steps_; }

 private:
  // A first message of the contact from its pinned key; nothing (and the envelope left for the
  // account poll) without a pinned key, or with only the contact marker when it is refused.
  Result<std::optional<OpenedEnvelope>> first_contact(
      const Envelope& envelope, const messenger_crypto::EncryptedEnvelope& record) {
    const std::optional<std::string> pinned = TRY(pinned_curve(batch_.db, contact_));
    if (!pinned) return std::optional<OpenedEnvelope>();
    FirstAcceptOutcome outcome =
        TRY(accept_first_and_persist(batch_.db, kPrimarySlot, identity_, record, *pinned));
    FirstAccepted* accepted = std::get_if<FirstAccepted>(&outcome);
    if (!accepted ||
        (!accepted->sender.curve25519_b64.empty() && accepted->sender.curve25519_b64 != *pinned)) {
      (void)steps_.mark_refused(envelope);  // an accepted frame rolls back when dropped
      return std::optional<OpenedEnvelope>();
    }
    if (!TRY(store::get_crypto_contact_trust(batch_.db, contact_))) {
      const std::string identity_json = wire_json::to_json(accepted->sender);
      TRY(store::put_crypto_contact(batch_.db, contact_, std::nullopt,
                                    base::as_bytes(identity_json), store::kTrustPendingInbound));
    }
    return std::optional<OpenedEnvelope>(
        steps_.add_first_contact(std::move(*accepted), std::string(contact_), std::string(chat_),
                                 std::string(kPrimarySlot)));
  }

  const InboundBatch& batch_;
  std::string_view contact_;
  std::string_view chat_;
  messenger_crypto::DeviceIdentity& identity_;
  SessionTrust trust_;
  EnvelopeSteps steps_;
  CommitPlan plan_;
};

}  // namespace

Result<ContactEnvelopesOutcome> decrypt_contact_envelopes(
    const InboundBatch& batch, std::string_view contact_id, std::string_view chat_id,
    messenger_crypto::DeviceIdentity& identity, std::optional<MessengerSession> primary,
    std::span<const Envelope> envelopes) {
  store::EncryptedDb& db = batch.db;
  std::vector<base::Bytes> delivered = TRY(inbound::recover(batch, kPrimarySlot, contact_id));
  if (batch.handlers.retry_attachments) {
    TRY(batch.handlers.retry_attachments(db, batch.history_key, nullptr, batch.attachments_dir,
                                         chat_id, batch.stop));
  }
  ContactEnvelopesOutcome outcome;
  if (!envelopes.empty()) {
    const BlindingKey blinding_key = TRY(load_or_create_blinding_key(db));
    std::vector<CandidateSession> candidates =
        TRY(contact_candidates(db, contact_id, chat_id, primary));
    ContactPage page(batch, contact_id, chat_id, identity, preserved_trust(db, contact_id),
                     EnvelopeSteps(db, cover::cover_key(blinding_key), own_device_tag(db),
                                   std::move(candidates), std::string(contact_id)));
    for (const Envelope& envelope : envelopes) {
      // A stopped worker leaves the rest of the page on the relay, untouched.
      if (batch.stop.stop_requested()) break;
      TRY(page.take(envelope, delivered, outcome.acknowledge));
    }
    // Only a saved session replaces the one that came in: after a page that saved nothing the
    // last candidate would be the contact's oldest stored session of any device.
    if (std::optional<MessengerSession> saved = page.steps().take_last_saved())
      primary = std::move(saved);
  }
  outcome.session = std::move(primary);
  outcome.delivered = delivered.size();
  return outcome;
}

}  // namespace messenger_app::messaging
