/*
 * Builds a profile with a live session and runs the staging, dispatch and recovery steps of the
 * inbound pipeline on it, with scripted handlers in place of group, MLS, attachment and receipt
 * work. The constructor opens a first envelope from alice and stores the session, on which the
 * later steps rely. A test then usually calls stage, dispatch and recover in that order. They
 * share one database and one list of handler notes, so what a step leaves behind is what the next
 * one finds. The remaining functions build payloads or turn stored state into plain text and ids
 * for comparison.
 */
#include "intake.h"
#include "json/codec.h"
#include "messenger_app/groups/payloads.h"
#include "messenger_app/inbound/recovery.h"
#include "messenger_app/inbound/staging.h"
#include "messenger_app/messaging/inner_payload.h"
#include "messenger_app/messaging/padded_frame.h"
#include "messenger_app/mls/outbox.h"
#include "messenger_app/mls/payloads.h"
#include "messenger_app/screening/bound_blob.h"
#include "messenger_app/screening/envelope_unwrap.h"
#include "messenger_app/screening/handled_markers.h"
#include "messenger_crypto/encrypted_envelope.h"
#include "messenger_store/chats.h"
#include "messenger_store/sessions.h"
#include "messenger_store/staging.h"


namespace messenger_app::testing {

namespace store = messenger_store;

// Copies the tag by the length of its view, so zero bytes inside a tag are kept.
base::Bytes tagged(std::string_view tag, const std::string& json) {
  return text_bytes(std::string(tag) + json);
}

// The signature is a placeholder text. The scripted handler decides by group id alone, so these
// bytes suit it but not a handler that verifies signatures.
base::Bytes distribution(std::string_view group_id) {
  groups::GroupDist dist;
  dist.signature = "sig";
  dist.group_id = std::string(group_id);
  dist.sender_mailbox = "mb-alice";
  dist.chain_key = base::SecretBytes(base::Bytes(32, 7));
  return tagged(groups::kDistributionTag, wire_json::to_json(dist));
}
// The tag and the `proposal` flag are independent here, and the caller has to pass a matching
// pair: true with the proposal tag, false with the snapshot tag.
base::Bytes group_ctrl(std::string_view tag, std::string_view group_id, bool proposal) {
  groups::GroupCtrl ctrl;
  ctrl.proposal = proposal;
  ctrl.group_id = std::string(group_id);
  ctrl.name = "Team";
  ctrl.owner_id = "alice";
  return tagged(tag, wire_json::to_json(ctrl));
}
// The group id is fixed, and the name is what the scripted handler looks at to accept or refuse.
base::Bytes mls_key_package_request(std::string_view name) {
  return mls::ctrl_plaintext({mls::MlsCtrl::KpRequest{text_bytes("gid"), std::string(name)}});
}

// The handlers capture `this`, so their notes go to the object they were built in. A copy of this
// struct would keep writing to the original, which must outlive its handlers.
ScriptedHandlers::ScriptedHandlers() {
  handlers.apply_mls_ctrl = [this](store::EncryptedDb& db, base::ByteView plain,
                                   std::string_view contact,
                                   std::optional<std::string_view> mailbox) {
    // Noted before any decision, so refused controls are counted as well and a replay shows up as
    // a second word.
    calls += "mls ";
    const std::optional<mls::MlsCtrl> ctrl = mls::parse_ctrl(plain);
    const auto* request = ctrl ? std::get_if<mls::MlsCtrl::KpRequest>(&ctrl->value) : nullptr;
    // Unreadable controls, other kinds of control and the refused name all count as not applied,
    // which is a plain false and not an error.
    if (request == nullptr || request->name == kUnappliedName) return false;
    const std::vector<mls::OutgoingItem> items{
        {std::string(contact), std::string(mailbox.value_or("-")), text_bytes("kp")}};
    // A failed write to the queue is also reported as not applied.
    return mls::push_out(db, items).has_value();
  };
  handlers.accept_distribution = [this](
                                     store::EncryptedDb&, std::string_view, std::string_view,
                                     const groups::GroupDist& dist) -> messaging::Result<void> {
    calls += "distribution ";
    if (dist.group_id == kUnverifiedGroup)
      return base::fail(messaging::MessagingError::group_protocol("unverified"));
    return base::ok();
  };
  handlers.handle_group_proposal =
      [this](store::EncryptedDb&, base::ByteView plain, std::string_view,
             std::string_view) -> messaging::Result<messaging::GroupProposalOutcome> {
    // Returns before the note, so a payload that is merely offered to this handler and is no
    // proposal leaves no trace in `calls`.
    if (!messaging::has_magic(plain, groups::kProposalTag))
      return messaging::GroupProposalOutcome::NotAProposal;
    calls += "proposal ";
    auto ctrl = groups::read_record<groups::GroupCtrl>(plain.subspan(groups::kTagSize));
    // Only a readable record for the busy group waits; a record that cannot be read is accepted.
    return ctrl && ctrl->group_id == kBusyGroup ? messaging::GroupProposalOutcome::Wait
                                                : messaging::GroupProposalOutcome::Accepted;
  };
  handlers.handle_group_snapshot = [this](store::EncryptedDb&, base::ByteView plain,
                                          std::string_view, std::string_view) {
    calls += "snapshot ";
    auto ctrl = groups::read_record<groups::GroupCtrl>(plain.subspan(groups::kTagSize));
    // False, meaning wait, needs a readable record for the unknown signer's group while
    // `signer_known` is unset. Anything else is done with.
    return signer_known || !ctrl || ctrl->group_id != kUnknownSignerGroup;
  };
  handlers.retry_attachments =
      [this](store::EncryptedDb&, const messaging::HistoryKey&,
             messenger_relay_client::RelayClient*, const std::optional<std::filesystem::path>&,
             std::optional<std::string_view> chat, std::stop_token) -> messaging::Result<void> {
    calls += "attachments:" + std::string(chat.value_or("all")) + " ";
    return base::ok();
  };
  handlers.send_recipient_ack =
      [this](store::EncryptedDb&, const messenger_relay_client::TransportConfig&,
             messenger_crypto::MessengerSession&, std::string_view contact, std::string_view device,
             const messaging::HistoryKey&, std::string_view id, std::stop_token) {
        // The primary device adds nothing to the note and a linked one is appended:
        // "receipt:alice/e1" against "receipt:alice@0a0b/e1".
        calls += "receipt:" + std::string(contact) + device_note(device) + "/" + std::string(id) +
                 " ";
      };
}

// The order matters: alice needs this profile's bundle before she can send, and the contact with
// its pinned key is stored before her envelope is opened. The frame is committed before the
// session is taken over, and the session must be in place before it can be saved.
Intake::Intake() {
  direct.emplace(MUST(messenger_relay_client::RelayClient::build("http://127.0.0.1:9", transport)));
  alice.start_session(me.bundle());
  me.contact(kAlice, "Verified", base::as_text(alice.pin()));
  me.thread(kAliceChat, kAlice, "Verified");
  auto first = open_first(alice.send("env-0", text_bytes("hello")));
  MUST(std::move(first.frame).commit(identity));
  session.emplace(std::move(first.session));
  save_session(kAlice);
}

// Built anew for each call, so changes to `direct` or `transport` take effect in the next batch.
// It points into this object and must not outlive it.
messaging::InboundBatch Intake::batch() {
  return {.db = me.db(),
          .history_key = me.history_key(),
          .account_mailbox = std::string(kMailbox),
          .direct = direct ? &*direct : nullptr,
          .transport = &transport,
          .handlers = scripted.handlers,
          .stop = stop.get_token()};
}

// Undoes the layers in turn: the sealed blob, the JSON record, then the first message of a
// session. `std::get` throws if the outcome is anything but an accepted first message. The caller
// still has to commit the returned frame.
messaging::FirstAccepted Intake::open_first(const messenger_relay_protocol::Envelope& envelope) {
  auto record = MUST(wire_json::from_json<messenger_crypto::EncryptedEnvelope>(
      *messaging::unwrap_own(me.db(), envelope.payload.sealed_blob)));
  auto outcome =
      MUST(messaging::accept_first_and_persist(me.db(), messaging::kPrimarySlot, identity, record));
  return std::get<messaging::FirstAccepted>(std::move(outcome));
}

// Stores the current session under whatever contact is named. The blob is a view into the
// temporary from `serialize()`, which lives until the end of the full expression, so taking the
// view out into a variable would leave it dangling.
void Intake::save_session(std::string_view contact) {
  MUST(store::put_crypto_session(me.db(), {.contact_id = contact,
                                           .device_id = messaging::kPrimarySlot,
                                           .session_id = session->session_id(),
                                           .session_blob = session->serialize().view(),
                                           .trust_state = "Verified",
                                           .safety_number_hash = "-"}));
}

// The envelope body is filler, because the plaintext is handed over separately and nothing is
// decrypted here. The last argument to the staging call is true when the profile has no direct
// client.
void Intake::stage(std::string_view id, base::ByteView plain, std::string_view contact,
                   std::string_view chat, std::string_view slot) {
  const auto envelope = relay_envelope(id, junk(64));
  store::TxScope tx = MUST(me.db().immediate_tx());
  MUST(messaging::record_bound_blob(me.db(), envelope));
  MUST(messaging::inbound::stage(me.db(), me.history_key(), envelope, contact, chat, slot,
                                 messaging::kPrimarySlot, *session, plain, !direct.has_value()));
  MUST(tx.commit());
}

// True only if exactly this id was recorded. False means the envelope waits, while a failure is
// passed on as the error. Plaintexts collect in the member `delivered` over several calls.
messaging::Result<bool> Intake::dispatch(std::string_view id, base::ByteView plain,
                                         std::string_view contact, std::string_view chat) {
  std::vector<std::string> handled;
  TRY(messaging::handle_decrypted_inbound(batch(),
                                          {.contact_id = contact,
                                           .chat_id = chat,
                                           .envelope_id = id,
                                           .plain = plain,
                                           .session = &*session,
                                           .device = messaging::kPrimaryDevice},
                                          delivered, handled));
  return handled == std::vector<std::string>{std::string(id)};
}

// The pipeline takes the slot before the contact, the reverse of the order here.
messaging::Result<std::vector<base::Bytes>> Intake::recover(
    std::optional<std::string_view> contact, std::string_view slot) {
  return messaging::inbound::recover(batch(), slot, contact);
}

std::string Intake::rows(std::string_view chat) {
  std::string out;
  for (const auto& row : MUST(store::list_chat_messages(me.db(), chat)))
    out += row.message_id + " " + row.direction + " " + row.status + "\n";
  return out;
}

// Checks only that a marker exists, not what it contains.
bool Intake::marked(std::string_view id) {
  return me.blob_text(messaging::handled_marker_key(id)).has_value();
}

std::vector<std::string> Intake::staged() {
  std::vector<std::string> ids;
  for (const auto& row : MUST(store::list_inbound_pending(me.db())))
    ids.push_back(row.envelope_id);
  return ids;
}

}  // namespace messenger_app::testing
