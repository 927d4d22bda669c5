/*
 * Settles one decrypted envelope by the kind of its plaintext: the kinds are tested in a fixed
 * order, and what matches none of them is delivered as a chat message. A branch that settles its
 * envelope puts the id in `handled`; one that has to wait, or that fails, returns without it, and
 * the staged row is left for a later replay. MLS controls and group distributions write the
 * handled marker and delete the staged row in the transaction of their own state change, while the
 * other kinds leave that to the caller, which acts on `handled`. Because rows are replayed, a
 * branch can meet an envelope whose effects are already stored.
 */
#include "messenger_app/inbound/dispatch.h"

#include <array>

#include "base/canonical.h"
#include "base/clock.h"
#include "base/utf8.h"
#include "messenger_app/calls/call_signal.h"
#include "messenger_app/calls/signal_inbox.h"
#include "messenger_app/chain_heights/chain_heights.h"
#include "messenger_app/delivery/contact_relay.h"
#include "messenger_app/inbound/staging.h"
#include "messenger_app/messaging/first_set_retry.h"
#include "messenger_app/messaging/inbound/pending_inbound.h"
#include "messenger_app/messaging/inner_payload.h"
#include "messenger_app/messaging/learnt_mailbox.h"
#include "messenger_app/messaging/outbox_recording.h"
#include "messenger_app/messaging/pair_root.h"
#include "messenger_app/messaging/pinned_identity.h"
#include "messenger_app/mls/payloads.h"
#include "messenger_app/receipts/ack_wait.h"
#include "messenger_app/recipient_acks/recipient_ack.h"
#include "messenger_app/registration/account_devices.h"
#include "messenger_app/screening/handled_markers.h"
#include "messenger_store/chats.h"
#include "messenger_store/contact_keys.h"
#include "messenger_store/contacts.h"
#include "messenger_store/kv.h"
#include "messenger_store/message_keys.h"
#include "messenger_store/staging.h"

namespace messenger_app::messaging {

namespace store = messenger_store;

namespace {

inline constexpr std::string_view kIdentityUnknown = "identity_unknown";

std::string key_of(std::string_view prefix, std::string_view id) {
  return std::string(prefix).append(id);
}

// The message id on the first line of the envelope's "envout:" record, if it has one.
std::optional<std::string> sent_message_of(store::EncryptedDb& db, std::string_view envelope_id) {
  // The record is text whose first line is the message id: from "m1\nrest" this gives "m1". A
  // record without a line break gives nothing, even if it is not empty.
  const std::optional<base::Bytes> record =
      store::get_blob(db, key_of(messenger_store::kCopyMarkerPrefix, envelope_id));
  if (!record || !base::valid_utf8(base::as_text(*record))) return std::nullopt;
  const std::string_view text = base::as_text(*record);
  const size_t line_end = text.find('\n');
  if (line_end == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(0, line_end));
}

// Collects the chat and message ids of rows that were written or changed, for a caller that
// supplied `stored`; with a null pointer nothing is gathered.
void note_stored(const InboundBatch& batch, std::string_view chat_id, std::string_view message_id) {
  if (batch.stored) batch.stored->push_back({std::string(chat_id), std::string(message_id)});
}

// A receipt moves the first candidate that is an outgoing row of this chat to "Acked".
void apply_receipt(const InboundBatch& batch, const DecryptedInbound& in,
                   std::string_view receipt) {
  store::EncryptedDb& db = batch.db;
  // The outbox takes note of the receipt under the id it names, before any chat row is looked up,
  // so this happens even when no candidate matches below.
  record_recipient_ack_in_outbox(db, receipt);
  const std::optional<std::string> second = sent_message_of(db, receipt);
  // A receipt may name the message itself or one envelope that carried it. For a receipt "e7"
  // whose record starts with "m1", "e7" is tried first and "m1" second.
  std::array<std::optional<std::string_view>, 2> candidates = {receipt, second};
  for (const std::optional<std::string_view>& candidate : candidates) {
    if (!candidate) continue;
    // Failed lookups and missing rows are passed over alike. The chat must match too, so a receipt
    // from one contact cannot move a message sent to another.
    auto route = store::chat_message_route(db, *candidate);
    if (!route || !*route || (*route)->chat_id != in.chat_id || (*route)->direction != "out")
      continue;
    auto acked = store::update_chat_message_status(db, *candidate, store::kStatusAcked);
    if (acked && *acked) note_stored(batch, in.chat_id, *candidate);
    first_set_retry_receipt_for(db, in.contact_id, *candidate);
    // One receipt settles at most one message: the second candidate is not tried once the first
    // has matched, even if its status update failed.
    return;
  }
}

Result<void> store_self_echo(const InboundBatch& batch, const SelfEcho& echo) {
  // An echo seen again on a replay, or of a message this device wrote itself, finds its id taken
  // and leaves that row and its status alone.
  if (TRY(store::chat_message_exists(batch.db, echo.message_id))) return base::ok();
  const std::string body = base::lossy_utf8(base::as_text(echo.body));
  const base::Bytes sealed = encrypt_history(batch.history_key, base::as_bytes(body));
  TRY(store::put_chat_message(batch.db, {.message_id = echo.message_id,
                                         .chat_id = echo.chat_id,
                                         .direction = "out",
                                         .relay_envelope_id = echo.message_id,
                                         .status = store::kStatusDegraded,
                                         .body = sealed}));
  note_stored(batch, echo.chat_id, echo.message_id);
  return base::ok();
}

// Takes the root only when both identities are known, since both go into the adoption. If either
// is missing, a refusal with its reason is stored under the contact. The result is void, so the
// caller finishes the envelope in both cases and the root is not replayed.
void adopt_pair_root(const InboundBatch& batch, std::string_view contact_id, const PairRoot& root) {
  const auto own = my_identity_pub_bytes(batch.db);
  const auto pinned = pinned_identity_pub_bytes(batch.db, contact_id);
  if (!own || !pinned) {
    (void)store::put_blob(batch.db, key_of(store::kPairRootRefusedPrefix, contact_id),
                          base::as_bytes(kIdentityUnknown));
    return;
  }
  (void)adopt_peer_pair_root(batch.db, contact_id, *own, *pinned, root,
                             registration::mailbox_epoch_height(batch.db));
  first_set_retry_settle_root(batch.db, contact_id);
}

// The account key a contact's card names, kept only where none is known: a key learnt from a
// discovery or an earlier card stays. The card came in the contact's own session, as sure of
// its sender as the pinned identity is.
Result<void> learn_account_key(store::EncryptedDb& db, std::string_view contact_id,
                               std::string_view card_text) {
  // A card that names no account key is not an error: its mailbox has already been learnt by the
  // caller, and only this step is left out.
  const std::optional<base::Bytes> key = account_key_of(card_text);
  if (!key) return base::ok();
  TRY(registration::learn_contact_account_key(db, contact_id, *key));
  return base::ok();
}

std::optional<std::string> contact_mailbox(store::EncryptedDb& db, std::string_view contact_id) {
  const std::optional<base::Bytes> value =
      store::get_blob(db, key_of(store::kContactMailboxPrefix, contact_id));
  // Missing, empty and non-UTF-8 values all count as no known mailbox, so the MLS handler gets
  // either usable text or nothing.
  if (!value || value->empty() || !base::valid_utf8(base::as_text(*value))) return std::nullopt;
  return std::string(base::as_text(*value));
}

// The handled marker and the removal of the staged row, in the transaction of the state change
// they finish, then its commit.
Result<void> finish_in(store::EncryptedDb& db, store::TxScope& tx, std::string_view envelope_id) {
  // Runs inside the caller's open transaction and commits it. A crash before the commit leaves the
  // row staged and the state change undone, so the replay applies it once; a crash after it finds
  // the envelope handled.
  TRY(store::put_bounded_marker(db, kHandledPrefix, handled_marker_key(envelope_id),
                                kHandledMarkersKept));
  TRY(store::finish_inbound(db, envelope_id));
  TRY(tx.commit());
  return base::ok();
}

// True when the control applied and its envelope is finished; false when it waits.
Result<bool> apply_mls_ctrl(const InboundBatch& batch, const DecryptedInbound& in) {
  if (!batch.handlers.apply_mls_ctrl) return false;
  // Read before the transaction opens; the handler receives a view into this string, which
  // therefore has to outlive the call.
  const std::optional<std::string> mailbox = contact_mailbox(batch.db, in.contact_id);
  store::TxScope tx = TRY(batch.db.immediate_tx());
  // Returning false here drops `tx` without a commit, so whatever the handler wrote before it
  // declined is rolled back and the control is later tried from an unchanged state.
  if (!batch.handlers.apply_mls_ctrl(
          batch.db, in.plain, in.contact_id,
          mailbox ? std::optional<std::string_view>(*mailbox) : std::nullopt))
    return false;
  TRY(finish_in(batch.db, tx, in.envelope_id));
  return true;
}

// True when the distribution is stored and its envelope finished; false when it waits.
Result<bool> accept_distribution(const InboundBatch& batch, const DecryptedInbound& in,
                                 const groups::GroupDist& distribution) {
  // With no handler the distribution waits in its staged row instead of being lost. A handler's
  // error leaves through TRY, which also drops the open transaction.
  if (!batch.handlers.accept_distribution) return false;
  store::TxScope tx = TRY(batch.db.immediate_tx());
  TRY(batch.handlers.accept_distribution(batch.db, batch.account_mailbox, in.contact_id,
                                         distribution));
  TRY(finish_in(batch.db, tx, in.envelope_id));
  return true;
}

// The waits of a staged snapshot so far, by its envelope id ("snapshot_waits:{envelope}").
constexpr std::string_view kSnapshotWaitsPrefix = "snapshot_waits:";

// Whether a snapshot that is not `done` is left staged once more; counts its waits under
// kSnapshotWaitsPrefix and its envelope id, and drops the count once it is done with.
Result<bool> snapshot_waits(store::EncryptedDb& db, std::string_view envelope_id, bool done) {
  const std::string key = std::string(kSnapshotWaitsPrefix).append(envelope_id);
  const std::optional<base::Bytes> counted = TRY(store::read_blob(db, key));
  // The count is four big-endian bytes, 00 00 00 02 for two waits. A missing value or one of
  // another size counts as zero.
  const uint32_t waited = counted && counted->size() == 4 ? base::load_be32(counted->data()) : 0;
  // Limits the replays of a snapshot that never gets done. With a limit of 3, the first three
  // calls store 1, 2 and 3 and return true; the fourth reads 3, deletes the count and returns
  // false, and the caller finishes the envelope.
  if (done || waited >= kSnapshotWaits) {
    if (counted) TRY(store::delete_blob(db, key));
    return false;
  }
  std::array<uint8_t, 4> count;
  base::store_be32(count.data(), waited + 1);
  TRY(store::put_blob(db, key, count));
  return true;
}

// Stands in for the proposal handler when none is set: a tagged proposal stays staged, and other
// payloads go on to the remaining tests.
GroupProposalOutcome unhandled_proposal(base::ByteView plain) {
  return has_magic(plain, groups::kProposalTag) ? GroupProposalOutcome::Wait
                                                : GroupProposalOutcome::NotAProposal;
}

bool onion_only(const messenger_relay_client::TransportConfig& transport) {
  return transport.goes_along_onion_routes();
}

Result<void> deliver_visible(const InboundBatch& batch, const DecryptedInbound& in) {
  // Covers a row that the staging did not leave behind. The message row and its pending attachment
  // row are committed together, so neither exists alone. Without a direct client the attachment
  // notice is the onion-only one.
  if (!TRY(store::chat_message_exists(batch.db, in.envelope_id))) {
    store::TxScope tx = TRY(batch.db.immediate_tx());
    TRY(inbound::store_visible(batch.db, batch.history_key, in.envelope_id, in.chat_id, in.plain,
                               batch.direct == nullptr));
    TRY(tx.commit());
  }
  // Mostly the staging wrote the row, in the transaction of the decryption. An id that a row of
  // another chat, or an outgoing one, holds already stored nothing here: the message shows
  // nowhere, so it is neither announced nor acknowledged.
  const std::optional<store::ChatMessageRow> shown =
      TRY(store::chat_message_in(batch.db, in.chat_id, in.envelope_id));
  if (!shown || shown->direction != "in") return base::ok();
  note_stored(batch, in.chat_id, in.envelope_id);
  // Runs before the receipt is sent, and a failure here returns early: the envelope is then not
  // marked handled, and its next replay finds the chat row in place and comes back to this step.
  if (batch.handlers.retry_attachments) {
    TRY(batch.handlers.retry_attachments(batch.db, batch.history_key, batch.direct,
                                         batch.attachments_dir, in.chat_id, batch.stop));
  }
  // The account's own devices get no receipts: their copies are the account's own words.
  if (in.session == nullptr || in.contact_id == inbound::kSelfDevices) return base::ok();
  // The wait is recorded before sending is tried, so an envelope whose receipt cannot go out now
  // still has its entry. A replayed envelope whose session is gone gets neither entry nor receipt,
  // though it is shown and finished.
  TRY(ack_wait_push_at(batch.db, in.contact_id, in.envelope_id, base::unix_seconds(), in.device));
  // Sending needs a transport and a permitted way out: either a direct client is there, or the
  // transport itself goes along onion routes.
  if (batch.transport && (batch.direct || onion_only(*batch.transport)) &&
      batch.handlers.send_recipient_ack) {
    batch.handlers.send_recipient_ack(batch.db, *batch.transport, *in.session, in.contact_id,
                                      in.device, batch.history_key, in.envelope_id, batch.stop);
  }
  return base::ok();
}

}  // namespace

// Only the recipient receipt has a built-in handler. The dispatch tests each handler before
// calling it, so one that is unset means waiting, skipping or finishing, depending on the payload.
InboundHandlers::InboundHandlers() : send_recipient_ack(&messaging::send_recipient_ack) {}

Result<void> handle_decrypted_inbound(const InboundBatch& batch, const DecryptedInbound& in,
                                      std::vector<base::Bytes>& delivered,
                                      std::vector<std::string>& handled) {
  store::EncryptedDb& db = batch.db;
  // Adding the id to `handled` is what lets the caller drop the staged row. A plain `base::ok()`
  // below means the opposite: no error, but the envelope waits.
  const auto finished = [&] {
    handled.emplace_back(in.envelope_id);
    return base::ok();
  };

  const std::optional<std::string> trust = TRY(store::get_crypto_contact_trust(db, in.contact_id));
  // Comes before any parsing, so nothing from a blocked contact takes effect, including rows
  // staged before the block. A contact without a trust entry is not blocked and goes on.
  if (trust && *trust == store::kTrustBlocked) return finished();

  if (const std::optional<std::string> receipt = parse_ack(in.plain)) {
    apply_receipt(batch, in, *receipt);
    return finished();
  }
  // The echo format counts only from the account's own devices. From another contact the same
  // bytes run through the later tests and may end up as an ordinary message, so nobody else can
  // write outgoing rows.
  if (in.contact_id == inbound::kSelfDevices) {
    if (const std::optional<SelfEcho> echo = parse_self_echo(in.plain)) {
      TRY(store_self_echo(batch, *echo));
      return finished();
    }
  }
  if (const std::optional<PairRoot> root = parse_pair_root(in.plain)) {
    adopt_pair_root(batch, in.contact_id, *root);
    return finished();
  }
  if (const std::optional<ContactCard> card = parse_contact_card(in.plain)) {
    TRY(learn_contact_mailbox(db, in.contact_id, card->first));
    // A card from the account's own devices teaches just the mailbox; the account key and relay
    // are kept for real contacts.
    if (in.contact_id != inbound::kSelfDevices) {
      TRY(learn_account_key(db, in.contact_id, card->second));
      remember_contact_relay(db, in.contact_id, card->relay);
    }
    return finished();
  }
  if (const std::optional<std::string> signal = calls::parse_call_signal(in.plain)) {
    calls::push_signal(batch.account_mailbox, in.chat_id, *signal);
    return finished();
  }
  if (mls::parse_ctrl(in.plain)) {
    if (!TRY(apply_mls_ctrl(batch, in))) return base::ok();
    return finished();
  }
  // Must come before the group parsers below: a payload refused here is finished without reaching
  // them or the chat.
  if (!groups::reject_legacy(in.plain)) return finished();
  if (std::optional<groups::GroupDist> distribution = groups::parse_group_distribution(in.plain)) {
    if (!TRY(accept_distribution(batch, in, *distribution))) return base::ok();
    return finished();
  }
  const GroupProposalOutcome proposal =
      batch.handlers.handle_group_proposal
          ? TRY(batch.handlers.handle_group_proposal(db, in.plain, batch.account_mailbox,
                                                     in.contact_id))
          : unhandled_proposal(in.plain);
  // A waiting proposal has no limit on its replays here, unlike a snapshot, whose waits are
  // counted below.
  if (proposal == GroupProposalOutcome::Wait) return base::ok();
  if (proposal != GroupProposalOutcome::NotAProposal) return finished();
  if (groups::parse_group_control(in.plain)) {
    // With no snapshot handler the snapshot counts as done and is finished at once, whereas a
    // distribution or a proposal without its handler waits.
    const bool done =
        !batch.handlers.handle_group_snapshot ||
        batch.handlers.handle_group_snapshot(db, in.plain, batch.account_mailbox, in.contact_id);
    if (TRY(snapshot_waits(db, in.envelope_id, done))) return base::ok();
    return finished();
  }
  // Catches group payloads that none of the parsers above took, such as a known stem with an
  // unreadable body. Without it their raw bytes would be shown as a chat message.
  if (groups::is_group_control(in.plain)) return finished();

  TRY(deliver_visible(batch, in));
  // Copied, because the record that `recover` passes in lasts for one turn of its loop while
  // `delivered` gathers the plaintexts of the whole batch.
  delivered.emplace_back(in.plain.begin(), in.plain.end());
  return finished();
}

}  // namespace messenger_app::messaging
