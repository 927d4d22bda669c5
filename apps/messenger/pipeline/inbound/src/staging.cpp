/*
 * Keeps a decrypted envelope from being lost between decryption and dispatch: its plaintext is
 * sealed into a staged row, and a user-visible payload gets its chat row in the same step.
 * `visible` decides for staging, thread creation and backups alike whether a payload belongs in a
 * chat. `stage` and `store_visible` write inside the caller's transaction, so session, staged row
 * and chat row stand or fall together, whereas `finish` opens its own once the dispatch is over.
 */
#include "messenger_app/inbound/staging.h"

#include <array>

#include "base/utf8.h"
#include "json/codec.h"
#include "json/writer.h"
#include "messenger_app/calls/call_signal.h"
#include "messenger_app/groups/payloads.h"
#include "messenger_app/messaging/inner_payload.h"
#include "messenger_app/mls/payloads.h"
#include "messenger_app/screening/handled_markers.h"
#include "messenger_store/chats.h"
#include "messenger_store/contacts.h"
#include "messenger_store/kv.h"
#include "messenger_store/staging.h"

namespace messenger_app::messaging::inbound {

namespace store = messenger_store;

namespace {

bool blocked(const std::optional<std::string>& trust) {
  return trust && *trust == store::kTrustBlocked;
}

}  // namespace

// Works by exclusion, so an unknown or malformed payload that no test claims is shown. A new
// payload kind that the dispatch settles without a chat row needs a test here too, or `stage` will
// write its raw bytes into the chat.
bool visible(std::string_view contact_id, base::ByteView plain) {
  if (parse_ack(plain)) return false;
  if (contact_id == kSelfDevices && parse_self_echo(plain)) return false;
  if (parse_pair_root(plain)) return false;
  if (parse_contact_card(plain)) return false;
  if (calls::parse_call_signal(plain)) return false;
  if (groups::is_group_control(plain)) return false;
  if (groups::parse_group_control(plain)) return false;
  if (mls::parse_ctrl(plain)) return false;
  return true;
}

Result<void> stage(store::EncryptedDb& db, const HistoryKey& history_key,
                   const messenger_relay_protocol::Envelope& envelope, std::string_view contact_id,
                   std::string_view chat_id, std::string_view account_slot, std::string_view device,
                   const messenger_crypto::MessengerSession& session, base::ByteView plain,
                   bool onion_only) {
  if (blocked(TRY(store::get_crypto_contact_trust(db, contact_id)))) return base::ok();
  // Call signals are not staged, so a crash before their dispatch loses them and no later recovery
  // replays an old call.
  if (calls::parse_call_signal(plain)) return base::ok();
  PendingInbound record;
  record.env = envelope;
  // The id is kept a second time beside the envelope; `recover` and `backup_contact` compare both
  // copies with the id of the row.
  record.bound_id = envelope.header.envelope_id;
  record.contact = std::string(contact_id);
  record.chat = std::string(chat_id);
  record.account_slot = std::string(account_slot);
  record.device = std::string(device);
  record.session_id = session.session_id();
  record.plain = base::Bytes(plain.begin(), plain.end());
  const std::string json = wire_json::to_json(record);
  // Written before the visibility test, because controls and receipts also need a staged row to
  // survive a crash before their dispatch.
  TRY(store::put_inbound_pending(db, envelope.header.envelope_id, contact_id,
                                 encrypt_history(history_key, base::as_bytes(json))));
  if (!visible(contact_id, plain)) return base::ok();
  // One row per id: an id that a row of another chat or an outgoing row holds never rewrites
  // that row (a message sent again under its id rewrites only its own row).
  if (const auto route = TRY(store::chat_message_route(db, envelope.header.envelope_id));
      route && (route->chat_id != chat_id || route->direction != "in"))
    return base::ok();
  return store_visible(db, history_key, envelope.header.envelope_id, chat_id, plain, onion_only);
}

// Marker and deletion share one transaction. A deletion without the marker would let a refetched
// envelope pass as new; a marker without the deletion would leave a handled row to be replayed.
Result<void> finish(store::EncryptedDb& db, std::string_view envelope_id) {
  store::TxScope tx = TRY(db.immediate_tx());
  TRY(store::put_bounded_marker(db, kHandledPrefix, handled_marker_key(envelope_id),
                                kHandledMarkersKept));
  TRY(store::finish_inbound(db, envelope_id));
  TRY(tx.commit());
  return base::ok();
}

Result<void> store_visible(store::EncryptedDb& db, const HistoryKey& history_key,
                           std::string_view envelope_id, std::string_view chat_id,
                           base::ByteView plain, bool onion_only) {
  const std::optional<AttachmentDescriptor> attachment = parse_attachment(plain);
  // An attachment's descriptor never becomes the chat text: the body is a notice whose wording
  // depends on whether downloads are possible on this route.
  const std::string body = attachment
                               ? attachment_notice(*attachment, onion_only ? kAttachmentGhostRefused
                                                                           : kAttachmentAwaited)
                               : base::lossy_utf8(base::as_text(plain));
  const base::Bytes sealed = encrypt_history(history_key, base::as_bytes(body));
  TRY(store::put_chat_message(db, {.message_id = envelope_id,
                                   .chat_id = chat_id,
                                   .direction = "in",
                                   .relay_envelope_id = envelope_id,
                                   .status = store::kStatusFetched,
                                   .body = sealed}));
  if (attachment) {
    // Keeps the whole original payload, sealed, under the message id, since the notice carries
    // only the filename and not what a later download needs.
    TRY(store::put_pending_attachment(db, envelope_id, encrypt_history(history_key, plain)));
  }
  return base::ok();
}

std::string attachment_notice(const AttachmentDescriptor& descriptor, std::string_view text) {
  // Keys and commas are written by hand, so the sorted order rests on the order of these calls. A
  // file "a.pdf" gives
  // {"_m":1,"att":{"dir":"in","failed":true,"filename":"a.pdf"},"t":"text","text":…}.
  wire_json::Writer w;
  w.begin_object();
  w.key("_m");
  w.unsigned_integer(1);
  w.comma();
  w.key("att");
  w.begin_object();
  w.key("dir");
  w.string("in");
  w.comma();
  w.key("failed");
  w.boolean(true);
  w.comma();
  w.key("filename");
  w.string(descriptor.filename);
  w.end_object();
  w.comma();
  w.key("t");
  w.string("text");
  w.comma();
  w.key("text");
  w.string(text);
  w.end_object();
  return w.take();
}

Result<void> ensure_thread(store::EncryptedDb& db, std::string_view contact_id,
                           std::string_view chat_id, base::ByteView plain) {
  // Tested first, so a receipt or control from an unknown sender does not open an empty chat.
  if (!visible(contact_id, plain)) return base::ok();
  for (const store::ChatThreadRow& thread : TRY(store::list_chat_threads(db))) {
    if (thread.chat_id == chat_id) return base::ok();
  }
  // Read only when the thread is missing: an existing thread keeps its stored trust, even if the
  // contact's has changed since.
  const std::optional<std::string> trust = TRY(store::get_crypto_contact_trust(db, contact_id));
  if (blocked(trust)) return base::ok();
  TRY(store::put_chat_thread(db, chat_id, contact_id,
                             trust ? std::string_view(*trust) : store::kTrustPendingInbound));
  return base::ok();
}

std::optional<PendingInbound> read_staged_record(base::ByteView record_json) {
  auto record = wire_json::from_json<PendingInbound>(record_json);
  if (!record) return std::nullopt;
  return std::move(record).value();
}

Result<std::optional<std::string>> backup_contact(std::string_view envelope_id,
                                                  base::ByteView record_json) {
  std::optional<PendingInbound> record = read_staged_record(record_json);
  if (!record) return base::fail(MessagingError::Kind::Store);
  // Checked before the missing bound id, so a record under the wrong row fails the backup even
  // when it would otherwise be left out.
  if (record->env.header.envelope_id != envelope_id) return base::fail(MessagingError::Kind::Store);
  // Leaving the row out is a success with an empty value, distinct from the Store error: the
  // backup goes on without this row.
  if (!record->bound_id) return std::optional<std::string>();
  if (*record->bound_id != envelope_id) return base::fail(MessagingError::Kind::Store);
  // A staged control or receipt has no chat row to go with it on the other side; carrying it
  // would fail the import, and refusing it here would fail every backup while it waits.
  if (!visible(record->contact, record->plain)) return std::optional<std::string>();
  return std::optional<std::string>(std::move(record->contact));
}

}  // namespace messenger_app::messaging::inbound
