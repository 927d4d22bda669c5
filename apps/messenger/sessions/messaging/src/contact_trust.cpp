/*
 * Decides and stores how far a contact is trusted, and copies that trust to the contact's chat
 * threads. Requests can be accepted, which lifts them to unverified, or declined, which deletes
 * their content and files but keeps the channel. A block remembers the earlier trust so that an
 * unblock can restore it, or infers one from the message history when nothing usable was kept.
 * Contact and thread rows hold the same trust separately, so a trust change has to go through the
 * mirroring step as well.
 */
#include "messenger_app/messaging/contact_trust.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "base/encoding.h"
#include "base/utf8.h"
#include "messenger_app/messaging/attachment_file.h"
#include "messenger_app/messaging/inner_payload.h"
#include "messenger_store/contact_keys.h"
#include "messenger_store/contacts.h"
#include "messenger_store/forget.h"
#include "messenger_store/group_keys.h"
#include "messenger_store/kv.h"
#include "messenger_store/sessions.h"
#include "messenger_store/staging.h"

namespace messenger_app::messaging {

namespace store = messenger_store;

namespace {

// What a declined sender keeps, beside its contact row and sessions: where it is answered and
// what its card said, the pair mailboxes agreed with it (which the polls read), its envelope
// wrap key, its account key and device list, and the group sender chains it delivered (stored
// under its id, without which every later message it writes in a shared group is refused).
constexpr std::string_view kDeclinedChannel[] = {store::kContactMailboxPrefix,
                                                 store::kCardMailboxPrefix,
                                                 store::kPairRootPrefix,
                                                 store::kPairRootLoserPrefix,
                                                 store::kPairRootLoserUntilPrefix,
                                                 store::kPeerWrapPrefix,
                                                 store::kContactAccountPubkeyPrefix,
                                                 store::kContactDeviceListEntriesPrefix,
                                                 messenger_store::kGroupChainOwnerPrefix};

std::string preblock_key(std::string_view contact_id) {
  return std::string(store::kPreblockPrefix).append(contact_id);
}

// The trust texts that a block may remember and an unblock restore.
bool restorable_trust(std::string_view text) {
  return text == store::kTrustVerified || text == store::kTrustUnverified ||
         text == store::kTrustPendingInbound || text == store::kTrustIdentityChanged;
}

std::optional<std::string> restorable_text(const std::optional<base::Bytes>& value) {
  if (!value) return std::nullopt;
  std::string_view text = base::as_text(*value);
  // Text that is not valid UTF-8 or not in the list above counts as nothing remembered, so a
  // damaged value is never written back as a trust state.
  if (!base::valid_utf8(text) || !restorable_trust(text)) return std::nullopt;
  return std::string(text);
}

// The chat ids of the contact's threads, then the contact id itself when no thread has it.
Result<std::vector<std::string>> request_chat_ids(store::EncryptedDb& db,
                                                  std::string_view contact_id) {
  std::vector<std::string> chat_ids;
  for (store::ChatThreadRow& thread : TRY(store::list_chat_threads(db))) {
    if (thread.contact_id == contact_id) chat_ids.push_back(std::move(thread.chat_id));
  }
  // Messages may be filed under the contact id without a thread, so that id is searched too, but
  // added only once.
  if (std::ranges::find(chat_ids, contact_id) == chat_ids.end()) chat_ids.emplace_back(contact_id);
  return chat_ids;
}

// Calls `visit` with the text of every message body of the chat that opens under the key.
template <class Visit>
Result<void> for_each_body(store::EncryptedDb& db, std::string_view chat_id,
                           const HistoryKey& history_key, Visit&& visit) {
  for (const store::ChatMessageRow& row : TRY(store::list_chat_messages(db, chat_id))) {
    if (row.encrypted_body_blob.size() < kHistoryNonceSize) continue;
    auto body = decrypt_history(history_key, row.encrypted_body_blob);
    // A body that does not open is passed over rather than reported, so one unreadable row does
    // not stop the walk.
    if (!body) continue;
    visit(base::lossy_utf8(base::as_text(body->view())));
  }
  return base::ok();
}

// The media files that only the request's chats name: collected from its bodies, less those
// whose path occurs in a body of any other chat.
Result<std::vector<std::filesystem::path>> files_only_named_by(
    store::EncryptedDb& db, const std::vector<std::string>& chat_ids, const HistoryKey& history_key,
    const std::filesystem::path& attachments_dir) {
  std::vector<std::filesystem::path> files;
  for (const std::string& chat_id : chat_ids) {
    TRY(for_each_body(db, chat_id, history_key, [&](const std::string& body) {
      auto file = attachment_file_of(body, attachments_dir);
      // The same file may be named by several bodies, so it is collected once.
      if (file && std::ranges::find(files, *file) == files.end()) files.push_back(*file);
    }));
  }
  // With no candidates there is nothing to protect, which spares decrypting the messages of every
  // other chat.
  if (files.empty()) return files;
  for (const std::string& chat_id : TRY(store::list_message_chat_ids(db))) {
    if (std::ranges::find(chat_ids, chat_id) != chat_ids.end()) continue;
    TRY(for_each_body(db, chat_id, history_key, [&](const std::string& body) {
      std::erase_if(files, [&](const std::filesystem::path& file) {
        // A plain text search, looser than the parsing used to collect the files: a path that
        // merely occurs somewhere in another chat's message is enough to keep the file.
        return body.find(file.native()) != std::string::npos;
      });
    }));
  }
  return files;
}

Result<bool> has_blocked_thread(store::EncryptedDb& db, std::string_view contact_id) {
  for (const store::ChatThreadRow& thread : TRY(store::list_chat_threads(db))) {
    if (thread.contact_id == contact_id && thread.trust_state == store::kTrustBlocked) return true;
  }
  return false;
}

// Sets the contact's trust with the verification stamp and mirrors it, inside the caller's
// transaction.
Result<void> set_trust_and_mirror(store::EncryptedDb& db, std::string_view contact_id,
                                  std::string_view trust, bool stamp) {
  TRY(store::set_crypto_contact_trust(db, contact_id, trust, stamp));
  TRY(mirror_contact_trust_to_threads(db, contact_id, trust));
  return base::ok();
}

}  // namespace

// The contact and its threads change in one transaction, so neither is left pending while the
// other is accepted.
Result<void> accept_contact_request(store::EncryptedDb& db, std::string_view contact_id) {
  store::TxScope tx = TRY(db.immediate_tx());
  TRY(set_trust_and_mirror(db, contact_id, store::kTrustUnverified, false));
  TRY(tx.commit());
  return base::ok();
}

// Returns false, with nothing deleted, unless the contact is still a pending request.
Result<bool> decline_contact_request(store::EncryptedDb& db, std::string_view contact_id,
                                     const HistoryKey& history_key,
                                     const std::optional<std::filesystem::path>& attachments_dir) {
  auto trust = TRY(store::get_crypto_contact_trust(db, contact_id));
  if (trust != store::kTrustPendingInbound) return false;
  std::vector<std::string> chat_ids = TRY(request_chat_ids(db, contact_id));
  std::vector<std::filesystem::path> files;
  if (attachments_dir) {
    // Must run before the contact is forgotten, because the file names are read from message
    // bodies that the next step removes.
    files = TRY(files_only_named_by(db, chat_ids, history_key, *attachments_dir));
  }
  // The expected trust is passed along, and when the store reports that nothing was forgotten the
  // files are left alone as well.
  auto forgotten = TRY(store::forget_contact_keeping_channel(
      db, contact_id, store::kTrustPendingInbound, kDeclinedChannel));
  if (!forgotten) return false;
  // Files go last, once the rows that named them are gone. A file that cannot be removed does not
  // turn the decline into a failure.
  for (const std::filesystem::path& file : files) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
  }
  return true;
}

// Turns requests that were only hidden by a marker into real declines and counts them. The markers
// are deleted after the loop, so an error partway leaves them in place and a later run can pick up
// the remaining requests.
Result<uint64_t> forget_requests_declined_by_hiding(
    store::EncryptedDb& db, const HistoryKey& history_key,
    const std::optional<std::filesystem::path>& attachments_dir) {
  uint64_t declined = 0;
  for (const store::ChatThreadRow& thread : TRY(store::list_chat_threads(db))) {
    if (!request_declined(db, thread)) continue;
    if (TRY(decline_contact_request(db, thread.contact_id, history_key, attachments_dir)))
      ++declined;
  }
  TRY(store::delete_blobs_with_prefix(db, store::kDeclinedRequestPrefix));
  return declined;
}

// A pending request counts as declined while its marker holds a valid number and no inbound
// message came after that point, so a new message brings the request back into view. A marker that
// is missing, unreadable or malformed leaves the request visible, but a failed count keeps it
// hidden.
bool request_declined(store::EncryptedDb& db, const store::ChatThreadRow& row) {
  if (row.trust_state != store::kTrustPendingInbound) return false;
  auto marker =
      store::read_blob(db, std::string(store::kDeclinedRequestPrefix).append(row.chat_id));
  if (!marker || !marker->has_value()) return false;
  std::string_view text = base::as_text(**marker);
  if (!base::valid_utf8(text)) return false;
  std::optional<int64_t> marked = base::parse_signed_decimal(text);
  if (!marked) return false;
  auto newer = store::count_inbound_after(db, row.chat_id, *marked);
  return !newer || *newer == 0;
}

// Blocking saves the current trust before overwriting it, and unblocking puts it back. For
// example, a verified contact that is blocked twice and then unblocked is verified again, because
// the second block does not replace the remembered value.
Result<void> set_contact_blocked(store::EncryptedDb& db, std::string_view contact_id,
                                 bool blocked) {
  store::TxScope tx = TRY(db.immediate_tx());
  auto trust = TRY(store::get_crypto_contact_trust(db, contact_id));
  const std::string key = preblock_key(contact_id);
  if (blocked) {
    // Remembering the blocked state itself would lose the trust that the first block saved.
    if (trust && *trust != store::kTrustBlocked) {
      TRY(store::put_blob(db, key, base::as_bytes(*trust)));
    }
    TRY(set_trust_and_mirror(db, contact_id, store::kTrustBlocked, true));
    TRY(tx.commit());
    return base::ok();
  }
  // A contact without a trust of its own is judged by its threads, since a block may be recorded
  // only there.
  bool is_blocked =
      trust ? *trust == store::kTrustBlocked : TRY(has_blocked_thread(db, contact_id));
  // Unblocking a contact that is not blocked succeeds without changing anything, so its present
  // trust is not replaced by an old remembered one.
  if (!is_blocked) return base::ok();
  auto remembered = restorable_text(TRY(store::read_blob(db, key)));
  std::string restored =
      remembered ? std::move(*remembered) : TRY(trust_for_unremembered_block(db, contact_id));
  // The remembered trust is used up here, so a later unblock cannot restore it a second time.
  TRY(store::put_blob(db, key, {}));
  TRY(set_trust_and_mirror(db, contact_id, restored, true));
  TRY(tx.commit());
  return base::ok();
}

Result<std::optional<std::string>> trust_before_block(store::EncryptedDb& db,
                                                      std::string_view contact_id) {
  return restorable_text(TRY(store::read_blob(db, preblock_key(contact_id))));
}

// An outgoing message in one of the contact's threads shows that the user has written to them,
// which gives unverified. Without one the contact goes back to being a pending request.
Result<std::string> trust_for_unremembered_block(store::EncryptedDb& db,
                                                 std::string_view contact_id) {
  for (const store::ChatThreadRow& thread : TRY(store::list_chat_threads(db))) {
    if (thread.contact_id != contact_id) continue;
    for (const store::ChatMessageRow& row : TRY(store::list_chat_messages(db, thread.chat_id))) {
      if (row.direction == "out") return std::string(store::kTrustUnverified);
    }
  }
  return std::string(store::kTrustPendingInbound);
}

// Blocked, verified, pending and changed-identity states survive a new session; another value, or
// none, becomes unverified. A new session therefore neither lifts a block nor accepts a request.
std::string trust_kept_over_session_rise(std::optional<std::string_view> previous) {
  if (previous &&
      (*previous == store::kTrustBlocked || *previous == store::kTrustVerified ||
       *previous == store::kTrustPendingInbound || *previous == store::kTrustIdentityChanged)) {
    return std::string(*previous);
  }
  return std::string(store::kTrustUnverified);
}

SessionTrust preserved_trust(store::EncryptedDb& db, std::string_view contact_id) {
  auto session = store::get_crypto_session(db, contact_id, "primary");
  // A failed read is treated like a missing session: unverified, no safety number hash and not
  // stale.
  if (!session || !session->has_value()) return {std::string(store::kTrustUnverified), "", false};
  store::CryptoSessionRow& row = **session;
  return {std::move(row.trust_state), std::move(row.safety_number_hash), row.stale_after_restore};
}

// Returns the number of threads written, which is zero for a contact without threads. It opens no
// transaction, so a caller that needs the contact and thread rows to change together must hold
// one.
Result<uint64_t> mirror_contact_trust_to_threads(store::EncryptedDb& db,
                                                 std::string_view contact_id,
                                                 std::string_view trust_state) {
  uint64_t written = 0;
  for (const store::ChatThreadRow& thread : TRY(store::list_chat_threads(db))) {
    if (thread.contact_id != contact_id) continue;
    TRY(store::put_chat_thread(db, thread.chat_id, contact_id, trust_state));
    ++written;
  }
  return written;
}

Result<std::vector<store::ChatThreadRow>> visible_chat_threads(store::EncryptedDb& db) {
  std::set<std::string, std::less<>> blocked;
  for (store::CryptoContactListItem& contact : TRY(store::list_crypto_contacts(db))) {
    if (contact.trust_state == store::kTrustBlocked) blocked.insert(std::move(contact.contact_id));
  }
  std::vector<store::ChatThreadRow> visible;
  for (store::ChatThreadRow& thread : TRY(store::list_chat_threads(db))) {
    // The contact's block overrides the trust in the thread row. It is applied before the declined
    // check, which looks only at pending threads, so a blocked contact's thread stays in the list
    // even when it carries a decline marker.
    if (blocked.contains(thread.contact_id)) thread.trust_state = store::kTrustBlocked;
    if (!request_declined(db, thread)) visible.push_back(std::move(thread));
  }
  return visible;
}

}  // namespace messenger_app::messaging
