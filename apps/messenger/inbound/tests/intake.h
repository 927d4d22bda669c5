// A receiving profile for the intake tests: a contact "alice" whose first envelope opened a real
// session (stored as the batch stores it), scripted group, MLS, attachment and receipt handlers
// that recognise their payloads by magic and note each call, and the staging step of a
// decryption batch. Single-threaded test helpers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/codec.h"
#include "messenger_app/groups/payloads.h"
#include "messenger_app/inbound/dispatch.h"
#include "messenger_app/inbound/recovery.h"
#include "messenger_app/inbound/staging.h"
#include "messenger_app/messaging/inner_payload.h"
#include "messenger_app/messaging/padded_frame.h"
#include "messenger_app/mls/payloads.h"
#include "messenger_app/screening/bound_blob.h"
#include "messenger_app/screening/envelope_unwrap.h"
#include "messenger_app/screening/first_accept.h"
#include "messenger_app/screening/handled_markers.h"
#include "messenger_app/screening/testing/sender_kit.h"
#include "messenger_crypto/encrypted_envelope.h"
#include "messenger_store/chats.h"
#include "messenger_store/sessions.h"
#include "messenger_store/staging.h"

namespace messenger_app::testing {

namespace store = messenger_store;

inline constexpr std::string_view kAlice = "alice";
inline constexpr std::string_view kAliceChat = "chat-alice";
inline constexpr std::string_view kMailbox = "mb-me";

// Payloads the scripted handlers refuse: a distribution of this group never verifies, a
// proposal for this group must wait, an MLS control for a group of this name does not apply.
inline constexpr std::string_view kUnverifiedGroup = "g-unverified";
inline constexpr std::string_view kBusyGroup = "g-busy";
inline constexpr std::string_view kUnappliedName = "unapplied";

inline base::Bytes tagged(std::string_view tag, const std::string& json) {
  return text_bytes(std::string(tag) + json);
}

inline base::Bytes distribution(std::string_view group_id) {
  groups::GroupDist dist;
  dist.signature = "sig";
  dist.group_id = std::string(group_id);
  dist.sender_mailbox = "mb-alice";
  dist.chain_key = base::SecretBytes(base::Bytes(32, 7));
  return tagged(groups::kDistributionTag, wire_json::to_json(dist));
}
inline base::Bytes group_ctrl(std::string_view tag, std::string_view group_id, bool proposal) {
  groups::GroupCtrl ctrl;
  ctrl.proposal = proposal;
  ctrl.group_id = std::string(group_id);
  ctrl.name = "Team";
  ctrl.owner_id = "alice";
  return tagged(tag, wire_json::to_json(ctrl));
}
inline base::Bytes mls_key_package_request(std::string_view name) {
  return mls::ctrl_plaintext({mls::MlsCtrl::KpRequest{text_bytes("gid"), std::string(name)}});
}

// Scripted handlers; `calls` lists them in call order, one word each.
struct ScriptedHandlers {
  std::string calls;
  messaging::InboundHandlers handlers;

  ScriptedHandlers() {
    handlers.mls_handle_ctrl = [this](store::EncryptedDb&, base::ByteView plain,
                                      std::string_view contact,
                                      std::optional<std::string_view> mailbox)
        -> messaging::Result<std::vector<mls::OutgoingItem>> {
      calls += "mls ";
      const std::optional<mls::MlsCtrl> ctrl = mls::parse_ctrl(plain);
      const auto* request = ctrl ? std::get_if<mls::MlsCtrl::KpRequest>(&ctrl->value) : nullptr;
      if (request == nullptr || request->name == kUnappliedName)
        return base::fail(messaging::MessagingError::Kind::Crypto);
      return std::vector<mls::OutgoingItem>{
          {std::string(contact), std::string(mailbox.value_or("-")), text_bytes("kp")}};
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
      if (!messaging::has_magic(plain, groups::kProposalTag))
        return messaging::GroupProposalOutcome::NotAProposal;
      calls += "proposal ";
      auto ctrl = groups::read_record<groups::GroupCtrl>(plain.subspan(groups::kTagSize));
      return ctrl && ctrl->group_id == kBusyGroup ? messaging::GroupProposalOutcome::Wait
                                                  : messaging::GroupProposalOutcome::Accepted;
    };
    handlers.handle_group_snapshot = [this](store::EncryptedDb&, base::ByteView, std::string_view,
                                            std::string_view) { calls += "snapshot "; };
    handlers.retry_attachments =
        [this](store::EncryptedDb&, const messaging::HistoryKey&,
               messenger_relay_client::RelayClient*, const std::optional<std::filesystem::path>&,
               std::optional<std::string_view> chat, std::stop_token) -> messaging::Result<void> {
      calls += "attachments:" + std::string(chat.value_or("all")) + " ";
      return base::ok();
    };
    handlers.send_recipient_ack =
        [this](store::EncryptedDb&, const messenger_relay_client::TransportConfig&,
               messenger_crypto::MessengerSession&, std::string_view contact,
               const messaging::HistoryKey&, std::string_view id, std::stop_token) {
          calls += "receipt:" + std::string(contact) + "/" + std::string(id) + " ";
        };
  }
};

// The receiving side: a profile whose contact alice sent a first envelope that opened the
// stored "primary" session.
class Intake {
 public:
  Intake() {
    direct.emplace(
        MUST(messenger_relay_client::RelayClient::build("http://127.0.0.1:9", transport)));
    alice.start_session(me.bundle());
    me.contact(kAlice, "Verified", base::as_text(alice.pin()));
    me.thread(kAliceChat, kAlice, "Verified");
    auto first = open_first(alice.send("env-0", text_bytes("hello")));
    MUST(std::move(first.frame).commit(identity));
    session.emplace(std::move(first.session));
    save_session(kAlice);
  }

  // A batch over the direct relay (or none with `onion`), with the scripted handlers.
  messaging::InboundBatch batch() {
    return {.db = me.db(),
            .history_key = me.history_key(),
            .account_mailbox = std::string(kMailbox),
            .direct = direct ? &*direct : nullptr,
            .transport = &transport,
            .handlers = scripted.handlers,
            .stop = stop.get_token()};
  }

  // Decrypts a first envelope with the slot account, in its held transaction.
  messaging::FirstAccepted open_first(const messenger_relay_protocol::Envelope& envelope) {
    auto record = MUST(wire_json::from_json<messenger_crypto::EncryptedEnvelope>(
        *messaging::unwrap_own(me.db(), envelope.payload.sealed_blob)));
    auto outcome = MUST(
        messaging::accept_first_and_persist(me.db(), messaging::kPrimarySlot, identity, record));
    return std::get<messaging::FirstAccepted>(std::move(outcome));
  }
  void save_session(std::string_view contact) {
    MUST(store::put_crypto_session(me.db(), {.contact_id = contact,
                                             .device_id = messaging::kPrimarySlot,
                                             .session_id = session->session_id(),
                                             .session_blob = session->serialize().view(),
                                             .trust_state = "Verified",
                                             .safety_number_hash = "-"}));
  }

  // What a decryption batch commits for an envelope of `contact`: its bound record and its
  // staged row (with the chat row of a visible payload), in one transaction.
  void stage(std::string_view id, base::ByteView plain, std::string_view contact = kAlice,
             std::string_view chat = kAliceChat, std::string_view slot = messaging::kPrimarySlot) {
    const auto envelope = relay_envelope(id, junk(64));
    store::TxScope tx = MUST(me.db().immediate_tx());
    MUST(messaging::record_bound_blob(me.db(), envelope));
    MUST(messaging::inbound::stage(me.db(), me.history_key(), envelope, contact, chat, slot,
                                   messaging::kPrimarySlot, *session, plain, !direct.has_value()));
    MUST(tx.commit());
  }

  // The dispatch as the batch runs it with the contact's primary session: whether it recorded
  // the envelope as handled.
  messaging::Result<bool> dispatch(std::string_view id, base::ByteView plain,
                                   std::string_view contact = kAlice,
                                   std::string_view chat = kAliceChat) {
    std::vector<std::string> handled;
    TRY(messaging::handle_decrypted_inbound(batch(),
                                            {.contact_id = contact,
                                             .chat_id = chat,
                                             .envelope_id = id,
                                             .plain = plain,
                                             .primary_session = &*session},
                                            delivered, handled));
    return handled == std::vector<std::string>{std::string(id)};
  }
  messaging::Result<std::vector<base::Bytes>> recover(
      std::optional<std::string_view> contact = std::nullopt,
      std::string_view slot = messaging::kPrimarySlot) {
    return messaging::inbound::recover(batch(), slot, contact);
  }

  // "id direction status" per row of the chat, oldest first.
  std::string rows(std::string_view chat) {
    std::string out;
    for (const auto& row : MUST(store::list_chat_messages(me.db(), chat)))
      out += row.message_id + " " + row.direction + " " + row.status + "\n";
    return out;
  }
  bool marked(std::string_view id) {
    return me.blob_text(messaging::handled_marker_key(id)).has_value();
  }

  std::vector<std::string> staged() {
    std::vector<std::string> ids;
    for (const auto& row : MUST(store::list_inbound_pending(me.db())))
      ids.push_back(row.envelope_id);
    return ids;
  }

  RecipientProfile me;
  messenger_crypto::DeviceIdentity identity = me.identity();
  PeerSender alice;
  std::optional<messenger_crypto::MessengerSession> session;
  std::optional<messenger_relay_client::RelayClient> direct;
  messenger_relay_client::TransportConfig transport;
  ScriptedHandlers scripted;
  std::stop_source stop;
  std::vector<base::Bytes> delivered;
};

}  // namespace messenger_app::testing
