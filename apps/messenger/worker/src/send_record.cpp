/*
 * Keeps an outgoing message's chat row and its encrypted journal entry in step until the message
 * is sent, failed or deleted. Recording writes both, a claim checks them just before an attempt,
 * and the outcome then either renews the entry for a later attempt or finishes it. Changes to the
 * two share one durable transaction, so that they take effect together. The entry decides whether
 * a message is still to be sent, while the row holds its status. Group and MLS messages have their
 * own claim and settle functions, since one message goes to several members.
 */
#include "messenger_app/worker/send_record.h"

#include <algorithm>
#include <array>

#include "base/encoding.h"
#include "base/utf8.h"
#include "json/codec.h"
#include "messenger_app/groups/kept_copies.h"
#include "messenger_app/messaging/attachment_descriptor.h"
#include "messenger_app/messaging/first_set_retry.h"
#include "messenger_app/messaging/send_failure.h"
#include "messenger_app/messaging/waiting_letters.h"
#include "messenger_app/worker/failure_texts.h"
#include "messenger_app/worker/messaging_worker.h"
#include "messenger_app/worker/mls_service.h"
#include "messenger_store/accepted_sends.h"
#include "messenger_store/chat_ids.h"
#include "messenger_store/chats.h"
#include "messenger_store/kv.h"
#include "messenger_store/message_keys.h"

namespace messenger_app::runtime::send_record {

namespace {

namespace store = messenger_store;
using messaging::ChatStatus;

// The statuses of a message that a relay took (or that came in): nothing sends it any more.
bool left(std::string_view status) {
  return store::left_this_device(status) || status == store::kStatusFetched;
}

// The JSON writer would replace bytes that are not UTF-8, so the journal would name another
// message or contact than the row: such a record is refused instead.
bool writable(const AcceptedSend& record) {
  return std::ranges::all_of(
      std::array<std::string_view, 6>{record.contact_id, record.contact_mailbox, record.sender_id,
                                      record.chat_id, record.message_id, record.text},
      [](std::string_view text) { return base::valid_utf8(text); });
}

// The whole record becomes JSON before it is encrypted, so reading an entry takes the same two
// steps backwards: decrypt_history, then from_json.
base::Bytes sealed(const messaging::HistoryKey& key, const AcceptedSend& send) {
  return messaging::encrypt_history(key, base::as_bytes(wire_json::to_json(send)));
}

// Entries are told apart by message and contact together, so a message id alone does not show that
// this contact's entry is there.
bool journalled_for(const std::vector<store::AcceptedSendEntry>& entries,
                    std::string_view contact_id) {
  return std::ranges::any_of(entries, [&](const store::AcceptedSendEntry& entry) {
    return entry.contact_id == contact_id;
  });
}

// A failed read comes back as an error and not as false, so that callers do not take it for a
// missing entry.
store::Result<bool> journalled(store::EncryptedDb& db, const AcceptedSend& send) {
  return journalled_for(TRY(store::accepted_sends_of(db, send.message_id)), send.contact_id);
}

// What an outgoing row holds: its text, or the name of its file.
struct RowBody {
  std::string text;
  // Set for an attachment, whose text then stays empty. A descriptor without a name gives "file",
  // so this is not an empty string: an empty file name in a record marks a plain text message.
  std::optional<std::string> file;
};

// Nothing for a body that does not open or a text that is not UTF-8.
std::optional<RowBody> row_body(const messaging::HistoryKey& key,
                                const store::ChatMessageRow& row) {
  auto body = messaging::decrypt_history(key, row.encrypted_body_blob);
  if (!body) return std::nullopt;
  if (auto descriptor = messaging::parse_attachment(body->view()))
    return RowBody{.file = descriptor->filename.empty() ? std::string("file")
                                                        : std::move(descriptor->filename)};
  std::string text(base::as_text(body->view()));
  if (!base::valid_utf8(text)) return std::nullopt;
  return RowBody{.text = std::move(text)};
}

// Beside a message one of whose attempts may have reached a relay although no answer came: it
// may still arrive, whatever becomes of its row.
std::string reached_key(std::string_view message_id) {
  return std::string(store::kMayHaveLeftPrefix).append(message_id);
}

// Only the presence of the blob counts: delete_message asks whether there is one and does not look
// at the "1".
bool mark_reached(store::EncryptedDb& db, std::string_view message_id) {
  return store::put_blob(db, reached_key(message_id), base::as_bytes(std::string_view("1")))
      .has_value();
}

// What a message no relay took keeps besides its row and its journal entry.
bool forget_kept(store::EncryptedDb& db, std::string_view contact_id, std::string_view message_id) {
  const auto letters = messaging::letter_wait_list(db, contact_id);
  if (std::ranges::any_of(letters, [&](const messaging::WaitingLetter& letter) {
        return letter.message_id == message_id;
      }))
    messaging::letter_wait_remove(db, contact_id, message_id);
  messaging::first_set_retry_drop_message(db, contact_id, message_id);
  return messaging::clear_send_failure(db, message_id).has_value();
}

// A group message's row that no copy of has reached a member yet.
bool none_went(std::string_view status) {
  // MLS messages are judged by it too. Once a member took one, settle_mls sets the row to
  // "Degraded", and ending the message then leaves that status alone instead of turning it to
  // "Failed".
  return status == store::kStatusSending || status == store::kStatusWaitingForNetwork;
}

// The entry of a message whose first attempt begins written afresh from `send`, and its row
// "Sending"; inside the caller's transaction.
bool mark_begun(store::EncryptedDb& db, const messaging::HistoryKey& key, const AcceptedSend& send,
                std::string_view row_status) {
  auto marked =
      store::replace_accepted_send(db, send.message_id, send.contact_id, sealed(key, send));
  // A false from the replace means there was no entry to write over. The attempt must not begin
  // then, so the caller returns without committing.
  return marked && *marked &&
         (row_status == store::kStatusSending ||
          store::update_chat_message_status(db, send.message_id, store::kStatusSending));
}

// What a group message's end leaves: no entry, no copies, and a row none of whose copies went
// "Failed" with `code`; inside the caller's transaction.
store::Result<bool> end_group_in_tx(store::EncryptedDb& db, const AcceptedSend& send,
                                    std::string_view code) {
  // False and an error both mean that the caller must not commit. A missing row is neither: the
  // entry and the copies still go, and the result is true.
  TRY(store::finish_accepted_send(db, send.message_id, send.contact_id));
  if (!groups::forget_copies_of(db, send.group_id, send.message_id)) return false;
  auto row = TRY(store::chat_message_in(db, send.chat_id, send.message_id));
  if (row && none_went(row->status)) {
    TRY(store::update_chat_message_status(db, send.message_id, store::kStatusFailed));
    if (!messaging::record_send_failure(db, send.message_id, code)) return false;
  }
  return true;
}

}  // namespace

// Here the row's body is the message text itself. The overload below takes the body apart from the
// record, for a row that holds something else.
Outcome<bool> record_send(store::EncryptedDb& db, const messaging::HistoryKey& key,
                          const AcceptedSend& send) {
  return record_send(db, key, send, base::as_bytes(send.text));
}

// Returns true when the message got a new row and false when its id already had one. The record is
// checked before the transaction opens, so a refused one touches nothing.
Outcome<bool> record_send(store::EncryptedDb& db, const messaging::HistoryKey& key,
                          const AcceptedSend& send, base::ByteView row_body) {
  if (!writable(send)) return base::fail(kRefusedStoreFormat);
  auto tx = store::durable_tx(db);
  if (!tx) return base::fail(kRefusedStoreWrite);
  // Both questions are asked before the writes, because afterwards the row and the entry would be
  // found in any case.
  auto existed = store::chat_message_exists(db, send.message_id);
  auto in_journal = journalled(db, send);
  if (!existed || !in_journal) return base::fail(kRefusedStoreRead);
  // A file sent again for a row that waits goes under the same entry, on a fresh schedule.
  const base::Bytes record = sealed(key, send);
  const bool journal_written =
      *in_journal && !send.file.empty()
          ? store::replace_accepted_send(db, send.message_id, send.contact_id, record).has_value()
          : store::accept_send(db, send.message_id, send.contact_id, record).has_value();
  // The chain stops at the first step that fails, so the commit, which stands last, is reached
  // only when the entry, the row and the cleared failure are all written.
  const bool written =
      journal_written &&
      store::put_chat_message(db, {.message_id = send.message_id,
                                   .chat_id = send.chat_id,
                                   .direction = "out",
                                   .relay_envelope_id = std::nullopt,
                                   .status = store::kStatusSending,
                                   .body = messaging::encrypt_history(key, row_body)})
          .has_value() &&
      messaging::clear_send_failure(db, send.message_id).has_value() && tx->commit().has_value();
  if (!written) return base::fail(kRefusedStoreWrite);
  return !*existed;
}

// Three outcomes: an error refuses the retry, an empty optional means that the message is already
// on its way and nothing was changed, and a record is what the caller is to send. The text or file
// name in that record comes from the stored row, not from the `send` passed in.
Outcome<std::optional<AcceptedSend>> record_retry(store::EncryptedDb& db,
                                                  const messaging::HistoryKey& key,
                                                  AcceptedSend send, bool file_kept) {
  auto tx = store::durable_tx(db);
  if (!tx) return base::fail(kRefusedStoreWrite);
  auto row = store::chat_message_in(db, send.chat_id, send.message_id);
  auto entries = store::accepted_sends_of(db, send.message_id);
  if (!row || !entries) return base::fail(kRefusedStoreRead);
  if (!*row || (*row)->direction != "out") return base::fail(kRefusedNotRetryable);
  const std::string& status = (*row)->status;
  const bool in_journal = journalled_for(*entries, send.contact_id);
  // Asking twice for the same retry ends here the second time. A "Sending" row without an entry
  // has nothing to carry it and falls through to the refusal below.
  if (status == store::kStatusSending && in_journal) return std::optional<AcceptedSend>();
  if (status != store::kStatusFailed && status != store::kStatusWaitingForNetwork)
    return base::fail(kRefusedNotRetryable);
  auto body = row_body(key, **row);
  if (!body) return base::fail(kRefusedNotRetryable);
  if (body->file) {
    // The row holds only the file's descriptor, so without the kept file there is nothing to
    // upload again.
    if (!file_kept) return base::fail(kRefusedNotRetryable);
    send.file = std::move(*body->file);
    // An empty text beside a file name tells claim_group_attempt that the upload is still to come.
    send.text.clear();
  } else {
    send.text = std::move(body->text);
  }
  // The retry starts a new schedule: with the old attempts and wait time it would go on from where
  // the last one stopped.
  send.attempts = 0;
  send.wait_until = 0;
  // Checked only now, since the text has just been taken from the row.
  if (!writable(send)) return base::fail(kRefusedStoreFormat);

  const base::Bytes record = sealed(key, send);
  const bool journal_written =
      in_journal
          ? store::replace_accepted_send(db, send.message_id, send.contact_id, record).has_value()
          : store::accept_send(db, send.message_id, send.contact_id, record).has_value();
  const bool written =
      journal_written &&
      store::update_chat_message_status(db, send.message_id, store::kStatusSending).has_value() &&
      messaging::clear_send_failure(db, send.message_id).has_value() && tx->commit().has_value();
  if (!written) return base::fail(kRefusedStoreWrite);
  return std::optional(std::move(send));
}

// Takes back a recorded message before it is sent: the entry goes and the row reads "Failed" with
// the Internal code. Unlike fail, it tells the caller when the store did not take the change.
Outcome<void> withdraw(store::EncryptedDb& db, const AcceptedSend& send) {
  auto tx = store::durable_tx(db);
  const bool done =
      tx && store::finish_accepted_send(db, send.message_id, send.contact_id).has_value() &&
      store::update_chat_message_status(db, send.message_id, store::kStatusFailed).has_value() &&
      messaging::record_send_failure(db, send.message_id,
                                     failure_code_text(messaging::UiFailureCode::Internal))
          .has_value() &&
      tx->commit().has_value();
  if (!done) return base::fail(kRefusedStoreRemove);
  return base::ok();
}

// The answer says how far the message may have gone. It is worked out first, from the row, the
// reached mark and the kept copies, because the removal at the end deletes all of these.
Outcome<Deletion> delete_message(store::EncryptedDb& db, std::string_view message_id) {
  auto tx = store::durable_tx(db);
  if (!tx) return base::fail(kRefusedStoreWrite);
  auto route = store::chat_message_route(db, message_id);
  auto entries = store::accepted_sends_of(db, message_id);
  if (!route || !entries) return base::fail(kRefusedStoreRead);

  // This answer stands for incoming messages and for outgoing ones that left or expired; the
  // branches below change it only for the other cases.
  Deletion deletion = Deletion::ThisDeviceOnly;
  if (!*route) {
    deletion = Deletion::NotStored;
  } else if ((*route)->direction == "out") {
    auto row = store::chat_message_in(db, (*route)->chat_id, message_id);
    if (!row || !*row) return base::fail(kRefusedStoreRead);
    const std::string& status = (*row)->status;
    // With an entry, a "Sending" row may have an attempt at work on it, so the deletion is refused
    // before anything is written. Without an entry no attempt can claim it, and it may go.
    if (status == store::kStatusSending && !entries->empty()) return base::fail(kRefusedInFlight);
    if (!left(status) && status != store::kStatusExpired) {
      auto reached = store::read_blob(db, reached_key(message_id));
      if (!reached) return base::fail(kRefusedStoreRead);
      // A failed or waiting message counts as never sent only if no earlier attempt was marked as
      // possibly having reached a relay.
      deletion = *reached ? Deletion::ThisDeviceOnly : Deletion::NeverSent;
      // A one-to-one chat's id is its contact's; an entry names the contact all the same.
      if (!forget_kept(db, (*route)->chat_id, message_id)) return base::fail(kRefusedStoreWrite);
      for (const store::AcceptedSendEntry& entry : *entries)
        if (entry.contact_id != (*route)->chat_id && !forget_kept(db, entry.contact_id, message_id))
          return base::fail(kRefusedStoreWrite);
    }
  }
  // A group message's copies still kept go with it, whatever became of the others. Kept, they
  // come from its first attempt: a copy that had no answer, or one that a later attempt is
  // carrying now, may still reach a member.
  if (*route && store::chat_kind((*route)->chat_id) == store::ChatKind::Group) {
    auto forgotten =
        groups::forget_copies_of(db, store::chat_subject((*route)->chat_id), message_id);
    if (!forgotten) return base::fail(kRefusedStoreWrite);
    // For example, a waiting group message without a reached mark was NeverSent up to here; if two
    // copies of it were still kept, the answer becomes ThisDeviceOnly.
    if (*forgotten > 0 && deletion == Deletion::NeverSent) deletion = Deletion::ThisDeviceOnly;
  }
  // A journal entry without its row is withdrawn as well, whatever became of the row.
  const bool written = store::finish_accepted_sends_of(db, message_id).has_value() &&
                       (!*route || store::delete_chat_message(db, message_id).has_value()) &&
                       store::delete_blob(db, reached_key(message_id)).has_value() &&
                       tx->commit().has_value();
  if (!written) return base::fail(kRefusedStoreWrite);
  return deletion;
}

// Called just before each attempt, so that a message deleted or settled since it was queued is not
// sent. Attempt is returned only after the "Sending" status is committed; Unreadable means that
// the store failed and says nothing about the message.
Claim claim_attempt(store::EncryptedDb& db, const AcceptedSend& send) {
  auto tx = store::durable_tx(db);
  if (!tx) return Claim::Unreadable;
  auto in_journal = journalled(db, send);
  auto row = store::chat_message_in(db, send.chat_id, send.message_id);
  if (!in_journal || !row) return Claim::Unreadable;
  if (!*in_journal) return Claim::Settled;
  // The entry has outlived its purpose here. Its removal may fail without harm to the answer: the
  // next claim would find the same row and come to Settled again.
  if (!*row || left((*row)->status)) {
    (void)store::finish_accepted_send(db, send.message_id, send.contact_id);
    (void)tx->commit();
    return Claim::Settled;
  }
  if ((*row)->status != store::kStatusSending &&
      !store::update_chat_message_status(db, send.message_id, store::kStatusSending))
    return Claim::Unreadable;
  // Why the last attempt did not go says nothing of this one.
  if (!messaging::clear_send_failure(db, send.message_id) || !tx->commit())
    return Claim::Unreadable;
  return Claim::Attempt;
}

// Finishes the entry alone and leaves the row's status as it is. If this fails, claim_attempt
// clears the entry later, once it sees that the row left.
void settle_left(store::EncryptedDb& db, const AcceptedSend& send) {
  auto tx = store::durable_tx(db);
  if (tx && store::finish_accepted_send(db, send.message_id, send.contact_id)) (void)tx->commit();
}

// `send` is journalled as it stands, so the caller must already have set its attempts and the time
// of the next one.
bool keep_waiting(store::EncryptedDb& db, const AcceptedSend& send,
                  const messaging::HistoryKey& key, std::string_view code, bool may_have_reached) {
  auto tx = store::durable_tx(db);
  if (!tx) return false;
  auto replaced =
      store::replace_accepted_send(db, send.message_id, send.contact_id, sealed(key, send));
  // The entry is gone when the message was withdrawn or deleted during the attempt. Returning here
  // keeps the attempt's outcome from bringing it back.
  if (!replaced || !*replaced) return false;
  return store::update_chat_message_status(db, send.message_id, store::kStatusWaitingForNetwork)
             .has_value() &&
         messaging::record_send_failure(db, send.message_id, code).has_value() &&
         (!may_have_reached || mark_reached(db, send.message_id)) && tx->commit().has_value();
}

void fail(store::EncryptedDb& db, const AcceptedSend& send, std::string_view code,
          bool may_have_reached) {
  auto tx = store::durable_tx(db);
  if (!tx || !store::finish_accepted_send(db, send.message_id, send.contact_id)) return;
  auto failed = store::update_chat_message_status(db, send.message_id, store::kStatusFailed);
  if (!failed) return;
  // No failure is recorded when the status update found no row to change; the entry is still
  // finished.
  if (*failed && !messaging::record_send_failure(db, send.message_id, code)) return;
  // The mark outlasts the failure, so that a later delete_message does not report the message as
  // never sent.
  if (may_have_reached && !mark_reached(db, send.message_id)) return;
  (void)tx->commit();
}

// The caller's `send` serves only to find the entry: on success it is overwritten with the
// journalled record, which has the current text, schedule and `begun`. `first` is true when this
// claim found the message not yet begun.
GroupClaim claim_group_attempt(store::EncryptedDb& db, const messaging::HistoryKey& key,
                               AcceptedSend& send) {
  auto tx = store::durable_tx(db);
  if (!tx) return {};
  auto entries = store::accepted_sends_of(db, send.message_id);
  auto row = store::chat_message_in(db, send.chat_id, send.message_id);
  if (!entries || !row) return {};
  const auto entry =
      std::ranges::find(*entries, send.contact_id, &store::AcceptedSendEntry::contact_id);
  if (entry == entries->end()) return {.claim = Claim::Settled};
  auto opened = messaging::decrypt_history(key, entry->record);
  if (!opened) return {};
  auto record = wire_json::from_json<AcceptedSend>(opened->view());
  if (!record || record->group_id != send.group_id) return {};
  send = std::move(*record);
  if (!*row) {
    // The code can be empty, since end_group_in_tx records one only for a row that exists.
    if (end_group_in_tx(db, send, "").value_or(false)) (void)tx->commit();
    return {.claim = Claim::Settled};
  }
  if (send.begun) return {.claim = Claim::Attempt};
  // A file's message begins once its upload gave the text that carries it (record_upload).
  send.begun = send.file.empty() || !send.text.empty();
  if (!mark_begun(db, key, send, (*row)->status) || !tx->commit()) return {};
  return {.claim = Claim::Attempt, .first = true};
}

// The changes are made on a copy, and `send` takes them only after the commit, so on failure the
// caller still holds what the journal holds. If the entry was withdrawn during the upload, the
// result is false and nothing is written.
bool record_upload(store::EncryptedDb& db, const messaging::HistoryKey& key, AcceptedSend& send,
                   std::string text) {
  AcceptedSend begun = send;
  begun.text = std::move(text);
  begun.begun = true;
  if (!writable(begun)) return false;
  auto tx = store::durable_tx(db);
  if (!tx) return false;
  auto replaced =
      store::replace_accepted_send(db, send.message_id, send.contact_id, sealed(key, begun));
  if (!replaced || !*replaced || !tx->commit()) return false;
  send = std::move(begun);
  return true;
}

// Runs inside the caller's transaction and does not commit. True means that the message stays
// journalled for another attempt, false that it has ended. To stay it needs a row, at least one
// kept copy and a next record: with kept = 2 but no `next` it ends, and the two copies are
// dropped.
store::Result<bool> settle_group(store::EncryptedDb& db, const messaging::HistoryKey& key,
                                 const AcceptedSend& send, size_t kept,
                                 const std::optional<AcceptedSend>& next, std::string_view code) {
  auto row = TRY(store::chat_message_in(db, send.chat_id, send.message_id));
  if (row && kept > 0 && next) {
    // A row that a copy left has finished its entry with its state: the copies still to go
    // keep it journalled.
    const base::Bytes record = sealed(key, *next);
    if (!TRY(store::replace_accepted_send(db, send.message_id, send.contact_id, record)))
      TRY(store::accept_send(db, send.message_id, send.contact_id, record));
    // Only "Sending" becomes waiting. A row that already shows that a copy left keeps that status.
    if (row->status == store::kStatusSending)
      TRY(store::update_chat_message_status(db, send.message_id, store::kStatusWaitingForNetwork));
    return true;
  }
  // A step that failed must become an error here, because a plain false would tell the caller that
  // the message ended as it should.
  if (!TRY(end_group_in_tx(db, send, code))) return base::fail(store::StoreError::Kind::Db);
  return false;
}

// Ends a group message in a transaction of its own, committed only when each step of
// end_group_in_tx succeeded.
void end_group(store::EncryptedDb& db, const AcceptedSend& send, std::string_view code) {
  auto tx = store::durable_tx(db);
  if (!tx) return;
  auto ended = end_group_in_tx(db, send, code);
  if (ended && *ended) (void)tx->commit();
}

// Goes through the whole journal for group messages that had begun and whose row still says
// "Sending" or is gone. Each gets its own transaction, so those ended earlier stay ended if the
// store fails at a later one.
void end_interrupted_groups(store::EncryptedDb& db, const messaging::HistoryKey& key,
                            std::string_view code) {
  auto entries = store::accepted_sends(db);
  if (!entries) return;
  for (const base::Bytes& entry : *entries) {
    auto opened = messaging::decrypt_history(key, entry);
    if (!opened) continue;
    auto send = wire_json::from_json<AcceptedSend>(opened->view());
    // A message that has not begun is left in the journal, where its first attempt can still claim
    // it.
    if (!send || send->group_id.empty() || !send->begun) continue;
    auto tx = store::durable_tx(db);
    if (!tx) return;
    auto row = store::chat_message_in(db, send->chat_id, send->message_id);
    if (!row) return;
    // A row past "Sending" was settled: its copies are kept, or it has none left to send.
    if (*row && (*row)->status != store::kStatusSending) continue;
    auto ended = end_group_in_tx(db, *send, code);
    if (ended && *ended) (void)tx->commit();
  }
}

namespace {

// "Degraded" counts as taken, so that state alone does not make settle_mls keep the message for
// another attempt.
bool taken(ChatStatus state) {
  return state == ChatStatus::AcceptedByRelay || state == ChatStatus::Degraded;
}

// The journalled record of `send`'s entry; nothing when it is gone, an error when it does not
// open as the same message.
store::Result<std::optional<AcceptedSend>> journalled_record(store::EncryptedDb& db,
                                                             const messaging::HistoryKey& key,
                                                             const AcceptedSend& send) {
  auto entries = TRY(store::accepted_sends_of(db, send.message_id));
  const auto entry =
      std::ranges::find(entries, send.contact_id, &store::AcceptedSendEntry::contact_id);
  if (entry == entries.end()) return std::optional<AcceptedSend>();
  auto opened = messaging::decrypt_history(key, entry->record);
  if (!opened) return base::fail(store::StoreError::Kind::Db);
  auto record = wire_json::from_json<AcceptedSend>(opened->view());
  if (!record || record->mls_group != send.mls_group)
    return base::fail(store::StoreError::Kind::Db);
  return std::optional(std::move(*record));
}

// A message's end inside the caller's transaction: no entry, and its row "Failed" with `code`
// unless a copy of it left (an MLS message's: unless a member took it).
store::Result<void> end_entry_in_tx(store::EncryptedDb& db, const AcceptedSend& send,
                                    std::string_view code) {
  TRY(store::finish_accepted_send(db, send.message_id, send.contact_id));
  auto row = TRY(store::chat_message_in(db, send.chat_id, send.message_id));
  if (row && none_went(row->status)) {
    TRY(store::update_chat_message_status(db, send.message_id, store::kStatusFailed));
    if (!messaging::record_send_failure(db, send.message_id, code))
      return base::fail(store::StoreError::Kind::Db);
  }
  return base::ok();
}

}  // namespace

// The message is sealed once, on its first attempt, and the result is journalled before the claim
// returns. Later attempts find `begun` set and send the same payload to the recipients in the
// record, as long as the group's epoch has not changed.
MlsClaim claim_mls_attempt(store::EncryptedDb& db, const messaging::HistoryKey& key,
                           AcceptedSend& send, const SealMls& seal, const MlsEpochNow& epoch_now) {
  auto tx = store::durable_tx(db);
  if (!tx) return {};
  auto record = journalled_record(db, key, send);
  auto row = store::chat_message_in(db, send.chat_id, send.message_id);
  if (!record || !row) return {};
  if (!*record) return {.claim = Claim::Settled};
  send = std::move(**record);
  if (!*row) {
    if (store::finish_accepted_send(db, send.message_id, send.contact_id)) (void)tx->commit();
    return {.claim = Claim::Settled};
  }
  // Ends the message and hands the reason to the caller in `ended`. If the commit fails the claim
  // comes back empty, since the entry is then still there.
  const auto ended = [&](std::string_view code, std::string detail) -> MlsClaim {
    if (!end_entry_in_tx(db, send, code) || !tx->commit()) return {};
    return {.claim = Claim::Settled, .ended = std::move(detail)};
  };
  if (send.begun) {
    // A payload sealed in epoch 7 is given up once the group is in epoch 8. The row turns "Failed"
    // only if no member took the message before.
    if (epoch_now() != send.mls_epoch)
      return ended(kMlsGroupChanged, "the group changed before every member took the message");
    // A "Degraded" row is not set back to "Sending": settle_mls reads from it that some member
    // took the message in an earlier attempt.
    if ((*row)->status == store::kStatusWaitingForNetwork &&
        (!store::update_chat_message_status(db, send.message_id, store::kStatusSending) ||
         !tx->commit()))
      return {};
    return {.claim = Claim::Attempt};
  }
  auto sealed_message = seal();
  if (!sealed_message)
    return ended(failure_code_text(messaging::UiFailureCode::Internal),
                 std::move(sealed_message.error()));
  send.begun = true;
  // The payload is bytes, and the record is written as JSON, so it is kept as base64 text.
  send.mls_payload = base::to_base64(sealed_message->payload);
  send.mls_recipients = std::move(sealed_message->recipients);
  send.mls_epoch = sealed_message->epoch;
  // The sealed payload has to be in the journal before anything is sent, or a later attempt would
  // seal the message a second time.
  if (!mark_begun(db, key, send, (*row)->status) || !tx->commit()) return {};
  return {.claim = Claim::Attempt, .first = true};
}

// `states` has one outcome for each member tried in this attempt. Returns the state given to the
// row, or nothing when the outcome was not committed or the message has lost its entry or row.
std::optional<ChatStatus> settle_mls(store::EncryptedDb& db, const messaging::HistoryKey& key,
                                     const AcceptedSend& send, std::span<const ChatStatus> states,
                                     const std::optional<AcceptedSend>& next,
                                     std::string_view code) {
  auto tx = store::durable_tx(db);
  if (!tx) return std::nullopt;
  auto record = journalled_record(db, key, send);
  auto row = store::chat_message_in(db, send.chat_id, send.message_id);
  if (!record || !*record || !row || !*row) return std::nullopt;
  // A row that some member took already reads "Degraded" while the others wait.
  const bool took_before = (*row)->status == store::kStatusDegraded;
  const bool took_now = std::ranges::any_of(states, taken);
  const bool left_over = !std::ranges::all_of(states, taken);
  // Say one member accepts, another does not, and `next` is set: the row reads "Degraded" and the
  // entry stays. When the second accepts later, took_before keeps the row "Degraded" and the entry
  // is finished. Without `next` the entry is finished at once, even with a member left over.
  const bool waits = left_over && next;
  ChatStatus state = waits ? ChatStatus::WaitingForNetwork : ChatStatus::Failed;
  if (took_before || took_now) {
    // With no states at all, all_of is true but took_now is false, so such a call gives "Failed"
    // unless a member took the message before.
    const bool all_accepted = std::ranges::all_of(
        states, [](ChatStatus member) { return member == ChatStatus::AcceptedByRelay; });
    state = !left_over && !took_before && all_accepted ? ChatStatus::AcceptedByRelay
                                                       : ChatStatus::Degraded;
  }
  // A row turned sent finishes its entry with its state: the members still to take it keep
  // the message journalled after that.
  if (!store::update_chat_message_status(db, send.message_id, messaging::name(state)) ||
      (state == ChatStatus::Failed && !messaging::record_send_failure(db, send.message_id, code)))
    return std::nullopt;
  bool written = true;
  if (waits) {
    const base::Bytes kept = sealed(key, *next);
    auto replaced = store::replace_accepted_send(db, send.message_id, send.contact_id, kept);
    // The replace finds nothing when the status update above already finished the entry;
    // accept_send then writes it anew.
    written =
        replaced &&
        (*replaced || store::accept_send(db, send.message_id, send.contact_id, kept).has_value());
  } else {
    written = store::finish_accepted_send(db, send.message_id, send.contact_id).has_value();
  }
  written = written && tx->commit().has_value();
  if (!written) return std::nullopt;
  return state;
}

// True only if this call turned the row to "Failed". False does not mean that nothing happened: a
// message that some member took has its entry finished too, but its row keeps its status.
bool end_unsent(store::EncryptedDb& db, const AcceptedSend& send, std::string_view code) {
  auto tx = store::durable_tx(db);
  if (!tx) return false;
  auto entries = store::accepted_sends_of(db, send.message_id);
  auto row = store::chat_message_in(db, send.chat_id, send.message_id);
  if (!entries || !row ||
      std::ranges::find(*entries, send.contact_id, &store::AcceptedSendEntry::contact_id) ==
          entries->end())
    return false;
  // Has to be worked out from the row as it was before the end, which changes the status.
  const bool fails = *row && none_went((*row)->status);
  const bool ended = send.group_id.empty() ? end_entry_in_tx(db, send, code).has_value()
                                           : end_group_in_tx(db, send, code).value_or(false);
  // The commit stands before `fails`, so that the end is kept even when the row did not fail.
  return ended && tx->commit().has_value() && fails;
}

}  // namespace messenger_app::runtime::send_record
