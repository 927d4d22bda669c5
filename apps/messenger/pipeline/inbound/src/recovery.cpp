/*
 * Replays staged envelopes by opening each row, checking that it belongs to this replay, restoring
 * the session that decrypted it and passing it to `handle_decrypted_inbound`. The row is deleted
 * only when the dispatch reports its id as handled; a waiting or failing one stays for a later
 * batch. Errors split in two: a failing store ends the replay, while other failures are logged and
 * cost only their own row.
 */
#include "messenger_app/inbound/recovery.h"

#include <algorithm>
#include <string>

#include "base/log.h"
#include "messenger_app/inbound/staging.h"
#include "messenger_app/messaging/inbound/pending_inbound.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/messaging/pinned_identity.h"
#include "messenger_app/screening/bound_blob.h"
#include "messenger_store/sessions.h"
#include "messenger_store/staging.h"

namespace messenger_app::messaging::inbound {

namespace store = messenger_store;

namespace {

constexpr std::string_view kLogTag = "inbound";

void left_staged(std::string_view why) {
  base::diag(kLogTag, std::string("a staged envelope stays for a later recovery: ").append(why));
}

// Both the envelope's own id and the bound id must equal the row's id, so a record stored under
// another row is not replayed. An empty `bound_id` equals no id and fails as well. A "request" row
// is likewise passed over in a "primary" replay.
bool replayed_here(const PendingInbound& record, std::string_view envelope_id,
                   std::string_view account_slot, std::optional<std::string_view> contact_id) {
  return record.account_slot == account_slot && (!contact_id || record.contact == *contact_id) &&
         record.env.header.envelope_id == envelope_id && record.bound_id == envelope_id;
}

// The stored session that decrypted the record, if it is still kept. Crypto when it does not
// restore.
Result<std::optional<messenger_crypto::MessengerSession>> session_of(store::EncryptedDb& db,
                                                                     const PendingInbound& record) {
  for (store::CryptoSessionListItem& item :
       TRY(store::list_crypto_sessions_all(db, record.contact))) {
    // Device and session id must both match, since a contact can have several sessions and a
    // receipt has to go out in the one that decrypted the envelope.
    if (item.device_id != record.device || item.session.session_id != record.session_id) continue;
    const std::optional<std::string> peer = TRY(pinned_curve(db, record.contact));
    auto session = messenger_crypto::MessengerSession::deserialize(item.session.session_blob.view(),
                                                                   peer.value_or(std::string()));
    if (!session) return base::fail(MessagingError::Kind::Crypto);
    return std::optional<messenger_crypto::MessengerSession>(std::move(session).value());
  }
  // A session that is no longer kept is not an error: the row is still dispatched, with a null
  // session, and a visible message then gets no receipt.
  return std::optional<messenger_crypto::MessengerSession>();
}

}  // namespace

Result<std::vector<base::Bytes>> recover(const InboundBatch& batch, std::string_view account_slot,
                                         std::optional<std::string_view> contact_id) {
  store::EncryptedDb& db = batch.db;
  std::vector<base::Bytes> delivered;
  for (const store::StagedInbound& row : TRY(store::list_inbound_pending(db))) {
    // A stopped worker leaves the remaining rows to the next batch.
    if (batch.stop.stop_requested()) break;
    auto opened = decrypt_history(batch.history_key, row.encrypted_body);
    if (!opened) {
      left_staged("its body does not open under the history key");
      continue;
    }
    std::optional<PendingInbound> record = read_staged_record(opened->view());
    if (!record) {
      left_staged("its record does not read");
      continue;
    }
    // Passed over without a log line, as a row of another account slot or contact is normal here
    // and waits for its own replay.
    if (!replayed_here(*record, row.envelope_id, account_slot, contact_id)) continue;

    TRY(record_bound_blob(db, record->env));
    auto session = session_of(db, *record);
    if (!session) {
      if (session.error().kind == MessagingError::Kind::Store) return base::fail(session.error());
      left_staged("its session does not restore");
      continue;
    }
    // Fresh for each row, so that an id from an earlier row cannot finish this one.
    std::vector<std::string> handled;
    auto dispatched = handle_decrypted_inbound(batch,
                                               {.contact_id = record->contact,
                                                .chat_id = record->chat,
                                                .envelope_id = row.envelope_id,
                                                .plain = record->plain,
                                                .session = *session ? &**session : nullptr,
                                                .device = record->device},
                                               delivered, handled);
    if (!dispatched) {
      if (dispatched.error().kind == MessagingError::Kind::Store)
        return base::fail(dispatched.error());
      left_staged(debug(dispatched.error()));
      continue;
    }
    // An absent id means the dispatch chose to wait, and the row must stay. For a control finished
    // in its own transaction the id is present too, and the marker is put again.
    if (std::ranges::find(handled, row.envelope_id) != handled.end())
      TRY(finish(db, row.envelope_id));
  }
  return delivered;
}

}  // namespace messenger_app::messaging::inbound
