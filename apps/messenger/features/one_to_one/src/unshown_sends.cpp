/*
 * Works out which sent messages a contact's newly added devices have yet to get, and stores that
 * debt under a key for the contact. take_up_owed_copies loads the record, adds the new devices
 * with the ids found by unshown_sends, and saves it through keep_owed_copies.
 */
#include "messenger_app/one_to_one/unshown_sends.h"

#include <algorithm>

#include "base/utf8.h"
#include "json/codec.h"
#include "messenger_app/messaging/attachment_descriptor.h"
#include "messenger_app/messaging/attachment_rows.h"
#include "messenger_app/registration/contact_devices.h"
#include "messenger_store/chats.h"
#include "messenger_store/contact_keys.h"
#include "messenger_store/create_once.h"
#include "messenger_store/kv.h"

namespace messenger_app::messaging {

namespace store = messenger_store;

Result<std::vector<std::pair<std::string, std::string>>> unshown_sends(
    store::EncryptedDb& db, const HistoryKey& history_key, std::string_view chat_id,
    std::string_view except) {
  std::vector<std::pair<std::string, std::string>> unshown;
  for (const store::ChatMessageRow& row : TRY(store::list_chat_messages(db, chat_id))) {
    // Keeps outgoing messages that a relay took. Rows in another state, such as failed ones, are
    // left out, and so is the message named by except.
    if (row.direction != "out" || row.message_id == except ||
        (row.status != store::kStatusAcceptedByRelay && row.status != store::kStatusDegraded))
      continue;
    auto body = decrypt_history(history_key, row.encrypted_body_blob);
    // One unreadable row is passed over and does not fail the whole list.
    if (!body) continue;
    // For an attachment the stored descriptor is returned in place of the row's body; when there
    // is none, the message is left out.
    if (parse_attachment(body->view())) {
      if (auto payload = sent_descriptor(db, history_key, row.message_id))
        unshown.emplace_back(row.message_id, std::string(base::as_text(payload->view())));
      continue;
    }
    std::string text(base::as_text(body->view()));
    if (!base::valid_utf8(text)) continue;
    unshown.emplace_back(row.message_id, std::move(text));
  }
  return unshown;
}

std::string owed_copies_key(std::string_view contact_id) {
  return store::contact_key(store::kResendOwedPrefix, contact_id);
}

namespace {

// A record that does not read owes nothing: it was written by no version of this code.
Result<OwedCopies> stored_owed_copies(store::EncryptedDb& db, std::string_view contact_id) {
  auto stored = TRY(store::read_blob(db, owed_copies_key(contact_id)));
  if (!stored) return OwedCopies();
  auto owed = wire_json::from_json<OwedCopies>(base::ByteView(*stored));
  return owed ? std::move(owed).value() : OwedCopies();
}

}  // namespace

Result<OwedCopies> take_up_owed_copies(store::EncryptedDb& db, const HistoryKey& history_key,
                                       std::string_view contact_id, std::string_view chat_id,
                                       std::string_view except) {
  OwedCopies owed = TRY(stored_owed_copies(db, contact_id));
  const std::vector<std::string> added = registration::contact_devices_added(db, contact_id);
  // With no new device the record goes back as stored, and the chat is not read.
  if (added.empty()) return owed;
  std::vector<std::string> unshown;
  for (auto& [message_id, text] : TRY(unshown_sends(db, history_key, chat_id, except)))
    unshown.push_back(std::move(message_id));
  for (const std::string& device : added) {
    std::vector<std::string>& messages = owed[device];
    for (const std::string& message_id : unshown) {
      // Keeps ids unique when a device already has a list: m-1 stored and m-1, m-2 found gives
      // m-1, m-2.
      if (std::ranges::find(messages, message_id) == messages.end()) messages.push_back(message_id);
    }
    // The lookup above creates an entry even when nothing is owed. Left in, it would keep
    // owed.empty() false and the record from being deleted.
    if (messages.empty()) owed.erase(device);
  }
  // The new record and the removal of the added-devices list are committed together. Were the list
  // removed alone, a failure in between would lose what those devices are owed.
  auto tx = store::JoinedTransaction::begin(db);
  if (!tx) return base::fail(MessagingError::Kind::Store);
  TRY(keep_owed_copies(db, contact_id, owed));
  if (!store::delete_blob(db, registration::contact_device_list_added_key(contact_id)) ||
      !tx->commit())
    return base::fail(MessagingError::Kind::Store);
  return owed;
}

// Replaces the whole record. An empty map deletes the key, which reads back as nothing owed.
Result<void> keep_owed_copies(store::EncryptedDb& db, std::string_view contact_id,
                              const OwedCopies& owed) {
  const std::string key = owed_copies_key(contact_id);
  const bool written =
      owed.empty() ? store::delete_blob(db, key).has_value()
                   : store::put_blob(db, key, base::as_bytes(wire_json::to_json(owed))).has_value();
  if (!written) return base::fail(MessagingError::Kind::Store);
  return base::ok();
}

}  // namespace messenger_app::messaging
