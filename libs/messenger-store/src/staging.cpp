/*
 * Holds received envelopes and attachment descriptors until they are dealt with, and keeps the
 * unread counts of chats. An envelope is staged, listed and then finished; the schema's triggers
 * also remove it when its contact or the chat message with the same id is deleted. A chat's unread
 * count sits in one row beside the read mark it counts from: triggers on chat_messages move the
 * count, and keep_unread_from moves the mark.
 */
#include "messenger_store/staging.h"

#include "columns.h"
#include "run.h"

namespace messenger_store {

// Staging a known envelope id again replaces the row and gives it a new rowid, which moves it to
// the end of list_inbound_pending.
Result<void> put_inbound_pending(EncryptedDb& db, std::string_view envelope_id,
                                 std::string_view contact_id, base::ByteView encrypted_body) {
  auto statement = TRY(db.connection().prepare(
      "INSERT OR REPLACE INTO inbound_pending(envelope_id, contact_id, encrypted_body) "
      "VALUES (?1, ?2, ?3)"));
  TRY(statement.bind_text(1, envelope_id));
  TRY(statement.bind_text(2, contact_id));
  TRY(statement.bind_blob(3, encrypted_body));
  TRY(statement.run());
  return base::ok();
}

// New rows get a higher rowid, so the envelopes come back in the order they were staged.
Result<std::vector<StagedInbound>> list_inbound_pending(EncryptedDb& db) {
  auto statement = TRY(db.connection().prepare(
      "SELECT envelope_id, encrypted_body FROM inbound_pending ORDER BY rowid"));
  std::vector<StagedInbound> staged;
  while (TRY(statement.step())) {
    StagedInbound entry;
    entry.envelope_id = TRY(column::text(statement, 0));
    entry.encrypted_body = TRY(column::blob(statement, 1));
    staged.push_back(std::move(entry));
  }
  return staged;
}

// An id that is not staged deletes nothing and still succeeds, so finishing twice does no harm.
Result<void> finish_inbound(EncryptedDb& db, std::string_view envelope_id) {
  TRY(run_with_text(db.connection(), "DELETE FROM inbound_pending WHERE envelope_id=?1",
                    envelope_id));
  return base::ok();
}

// The kept count is valid just for the mark it was counted from. With a row of read_at 100 and
// unread 2, asking after 100 returns 2 at once; asking after 150 makes the first subquery NULL,
// and COALESCE falls back to counting the messages.
Result<int64_t> count_inbound_after(EncryptedDb& db, std::string_view chat_id, int64_t after_ms) {
  auto statement = TRY(db.connection().prepare(
      "SELECT COALESCE((SELECT unread FROM chat_unread_counts WHERE chat_id=?1 AND read_at=?2),"
      " (SELECT COUNT(*) FROM chat_messages WHERE chat_id=?1 AND direction='in' AND"
      " created_at > ?2))"));
  TRY(statement.bind_text(1, chat_id));
  TRY(statement.bind_int64(2, after_ms));
  // A SELECT without FROM gives exactly one row, so whether a row came needs no check.
  TRY(statement.step());
  return TRY(column::integer(statement, 0));
}

// Mark and count are written by one statement, so no message can arrive between them. With
// received messages at 100, 200 and 300 and a mark of 200 the count is 1, as a message at the mark
// itself is read. Later inserts and deletes are compared with this new mark.
Result<void> keep_unread_from(EncryptedDb& db, std::string_view chat_id, int64_t read_at_ms) {
  auto statement = TRY(db.connection().prepare(
      "INSERT OR REPLACE INTO chat_unread_counts(chat_id, read_at, unread) VALUES(?1, ?2,"
      " (SELECT COUNT(*) FROM chat_messages WHERE chat_id=?1 AND direction='in' AND"
      " created_at > ?2))"));
  TRY(statement.bind_text(1, chat_id));
  TRY(statement.bind_int64(2, read_at_ms));
  TRY(statement.run());
  return base::ok();
}

Result<std::map<std::string, KeptUnread>> kept_unread_counts(EncryptedDb& db) {
  auto statement =
      TRY(db.connection().prepare("SELECT chat_id, read_at, unread FROM chat_unread_counts"));
  std::map<std::string, KeptUnread> kept;
  // chat_id is the table's primary key, so no entry is dropped as a duplicate. Chats without a
  // kept row are absent from the map.
  while (TRY(statement.step()))
    kept.emplace(TRY(column::text(statement, 0)),
                 KeptUnread{.read_at = TRY(column::integer(statement, 1)),
                            .unread = TRY(column::integer(statement, 2))});
  return kept;
}

// The message need not exist yet, but pending_attachments joins on chat_messages and shows the
// entry only once it does.
Result<void> put_pending_attachment(EncryptedDb& db, std::string_view message_id,
                                    base::ByteView encrypted_descriptor) {
  auto statement = TRY(db.connection().prepare(
      "INSERT OR REPLACE INTO pending_attachments(message_id, encrypted_descriptor) "
      "VALUES (?1, ?2)"));
  TRY(statement.bind_text(1, message_id));
  TRY(statement.bind_blob(2, encrypted_descriptor));
  TRY(statement.run());
  return base::ok();
}

Result<std::vector<PendingAttachment>> pending_attachments(
    EncryptedDb& db, std::optional<std::string_view> chat_id) {
  auto statement = TRY(db.connection().prepare(
      "SELECT a.message_id, a.encrypted_descriptor FROM pending_attachments a "
      "JOIN chat_messages m ON m.message_id = a.message_id "
      "WHERE ?1 IS NULL OR m.chat_id = ?1 ORDER BY m.created_at ASC"));
  if (chat_id) {
    TRY(statement.bind_text(1, *chat_id));
  } else {
    // NULL makes the first half of the WHERE true for each row, which selects all chats.
    TRY(statement.bind_null(1));
  }
  std::vector<PendingAttachment> attachments;
  while (TRY(statement.step())) {
    PendingAttachment attachment;
    attachment.message_id = TRY(column::text(statement, 0));
    attachment.encrypted_descriptor = TRY(column::blob(statement, 1));
    attachments.push_back(std::move(attachment));
  }
  return attachments;
}

// Limited to received messages; an id that matches none changes no body and is no error. The
// unread triggers do not fire, as they watch chat_id, direction and created_at but not the body.
Result<void> update_inbound_body(EncryptedDb& db, std::string_view message_id,
                                 base::ByteView encrypted_body, bool clear_attachment) {
  // One transaction for both writes, so that the pending descriptor cannot be gone while the old
  // body is still in place.
  auto scope = TRY(db.immediate_tx());
  auto update = TRY(db.connection().prepare(
      "UPDATE chat_messages SET encrypted_body_blob=?2 WHERE message_id=?1 AND direction='in'"));
  TRY(update.bind_text(1, message_id));
  TRY(update.bind_blob(2, encrypted_body));
  TRY(update.run());
  if (clear_attachment) {
    TRY(run_with_text(db.connection(), "DELETE FROM pending_attachments WHERE message_id=?1",
                      message_id));
  }
  return scope.commit();
}

}  // namespace messenger_store
