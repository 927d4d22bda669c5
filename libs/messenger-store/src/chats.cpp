/*
 * Stores chat threads and messages and answers look-ups on them. Writes that take more than one
 * statement run in a savepoint, so a row and what depends on it change together. When an outgoing
 * message reaches a status that counts as having left the device, the same savepoint also removes
 * its entries from the accepted-send journal, whether the status came with `put_chat_message` or
 * with `update_chat_message_status`. `created_at` is set on insert and left alone by later
 * updates, while `updated_at` moves with each of them; thread order and the purge of disappearing
 * messages go by the latter.
 */
#include "messenger_store/chats.h"

#include "columns.h"
#include "key_range.h"
#include "messenger_store/accepted_sends.h"
#include "run.h"
#include "sqlite/savepoint.h"

namespace messenger_store {

namespace {

// Truncated toward zero, a negative time as well.
int64_t minute_bucket(int64_t time_ms) { return time_ms / 60000 * 60000; }

// The journal entries of a message that left, inside the caller's savepoint. Not forced to full
// durability: an entry that a crash brings back is settled by the next attempt, which finds
// its row gone already.
sqlite::Result<void> finish_journal_of_left(sqlite::Connection& connection,
                                            std::string_view message_id) {
  // This must build the same key shape as the journal's own code. The closing ":" keeps message
  // "m1" from also matching the entries of "m12".
  TRY(key_range::delete_prefix(connection,
                               std::string(kAcceptedSendPrefix).append(message_id).append(":")));
  return base::ok();
}

}  // namespace

// Looks at the status alone; callers also check that the direction is "out" before they touch the
// journal.
bool left_this_device(std::string_view status) {
  return status == kStatusAcceptedByRelay || status == kStatusDegraded || status == kStatusAcked;
}

// The upserts below are an UPDATE and, when it found no row, an INSERT of the whole row, in
// one savepoint: the UPDATE takes the write lock, so no other connection can insert the row
// in between. INSERT OR REPLACE would give an existing row a new rowid, and history paging
// relies on rowids staying put.
Result<void> put_chat_thread(EncryptedDb& db, std::string_view chat_id, std::string_view contact_id,
                             std::string_view trust_state) {
  sqlite::Connection& connection = db.connection();
  auto savepoint = TRY(sqlite::Savepoint::begin(connection, "put_chat_thread"));
  int64_t now = now_millis();
  // An existing thread keeps its contact and its `created_at`: `contact_id` is used only when the
  // row is inserted.
  auto update = TRY(
      connection.prepare("UPDATE chat_threads SET trust_state=?2, updated_at=?3 WHERE chat_id=?1"));
  TRY(update.bind_text(1, chat_id));
  TRY(update.bind_text(2, trust_state));
  TRY(update.bind_int64(3, now));
  TRY(update.run());
  // SQLite counts the rows an UPDATE matched, changed or not, so 0 means that the thread does not
  // exist. The count has to be read before another statement changes rows on this connection.
  if (connection.changes() == 0) {
    auto insert = TRY(connection.prepare(
        "INSERT INTO chat_threads(chat_id, contact_id, trust_state, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?4)"));
    TRY(insert.bind_text(1, chat_id));
    TRY(insert.bind_text(2, contact_id));
    TRY(insert.bind_text(3, trust_state));
    TRY(insert.bind_int64(4, now));
    TRY(insert.run());
  }
  TRY(savepoint.release());
  return base::ok();
}

Result<std::vector<ChatThreadRow>> list_chat_threads(EncryptedDb& db) {
  auto statement = TRY(db.connection().prepare(
      "SELECT chat_id, contact_id, trust_state, updated_at FROM chat_threads "
      "ORDER BY updated_at DESC"));
  std::vector<ChatThreadRow> threads;
  while (TRY(statement.step())) {
    ChatThreadRow thread;
    thread.chat_id = TRY(column::text(statement, 0));
    thread.contact_id = TRY(column::text(statement, 1));
    thread.trust_state = TRY(column::text(statement, 2));
    thread.updated_at = TRY(column::integer(statement, 3));
    threads.push_back(std::move(thread));
  }
  return threads;
}

// Answers when the contact's key was first seen if that was after the thread was created,
// otherwise 0. A thread created at 1000 with a contact first seen at 1500 gives 1500; first seen
// at 1000 gives 0, since the comparison is strict. An unknown chat or contact gives 0 too.
Result<int64_t> key_learnt_after_chat_began(EncryptedDb& db, std::string_view chat_id) {
  auto statement = TRY(db.connection().prepare(
      "SELECT c.first_seen_at FROM chat_threads t JOIN crypto_contacts c "
      "ON c.contact_id = t.contact_id WHERE t.chat_id=?1 AND c.first_seen_at > t.created_at"));
  TRY(statement.bind_text(1, chat_id));
  if (!TRY(statement.step())) return int64_t(0);
  return TRY(column::integer(statement, 0));
}

// The same test for all threads in one query; a chat for which the single look-up would say 0 is
// absent from the map.
Result<std::map<std::string, int64_t>> keys_learnt_after_chats_began(EncryptedDb& db) {
  auto statement = TRY(db.connection().prepare(
      "SELECT t.chat_id, c.first_seen_at FROM chat_threads t JOIN crypto_contacts c "
      "ON c.contact_id = t.contact_id WHERE c.first_seen_at > t.created_at"));
  std::map<std::string, int64_t> learnt;
  while (TRY(statement.step()))
    learnt.emplace(TRY(column::text(statement, 0)), TRY(column::integer(statement, 1)));
  return learnt;
}

// Inserts a message or overwrites the one with the same id. An overwritten row keeps `created_at`
// and rowid, and with them its place in the history.
Result<void> put_chat_message(EncryptedDb& db, const NewChatMessage& message) {
  sqlite::Connection& connection = db.connection();
  int64_t now = now_millis();
  // A message time of 0 stands for no time given.
  bool timed = message.message_time_ms != 0;
  // A time of 125000 falls into bucket 120000; without a message time the current minute is used.
  int64_t bucket = minute_bucket(timed ? message.message_time_ms : now);
  // Both statements number parameters 1 to 8 alike, so one binder serves them. Parameter 9 exists
  // only in the UPDATE and is bound separately.
  auto bind_row = [&](sqlite::Statement& statement) -> sqlite::Result<void> {
    TRY(statement.bind_text(1, message.message_id));
    TRY(statement.bind_text(2, message.chat_id));
    TRY(statement.bind_text(3, message.direction));
    if (message.relay_envelope_id) {
      TRY(statement.bind_text(4, *message.relay_envelope_id));
    } else {
      TRY(statement.bind_null(4));
    }
    TRY(statement.bind_text(5, message.status));
    TRY(statement.bind_blob(6, message.body));
    TRY(statement.bind_int64(7, bucket));
    TRY(statement.bind_int64(8, now));
    return base::ok();
  };

  auto savepoint = TRY(sqlite::Savepoint::begin(connection, "put_chat_message"));
  // The bucket is replaced only when the message brings its own time. Otherwise storing an old
  // message again, say with a new status, would shift its displayed minute to now.
  auto update = TRY(connection.prepare(
      "UPDATE chat_messages SET chat_id=?2, direction=?3, relay_envelope_id=?4, status=?5, "
      "encrypted_body_blob=?6, "
      "timestamp_bucket=CASE WHEN ?9 = 1 THEN ?7 ELSE timestamp_bucket END, updated_at=?8 "
      "WHERE message_id=?1"));
  TRY(bind_row(update));
  TRY(update.bind_int64(9, timed ? 1 : 0));
  TRY(update.run());
  if (connection.changes() == 0) {
    auto insert = TRY(connection.prepare(
        "INSERT INTO chat_messages(message_id, chat_id, direction, relay_envelope_id, status, "
        "encrypted_body_blob, timestamp_bucket, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8)"));
    TRY(bind_row(insert));
    TRY(insert.run());
  }
  // Either branch has written exactly this direction and status, so the message can be tested
  // without reading the row back.
  if (message.direction == "out" && left_this_device(message.status))
    TRY(finish_journal_of_left(connection, message.message_id));
  TRY(savepoint.release());
  return base::ok();
}

Result<std::optional<ChatRoute>> chat_message_route(EncryptedDb& db, std::string_view message_id) {
  auto statement = TRY(
      db.connection().prepare("SELECT chat_id, direction FROM chat_messages WHERE message_id=?1"));
  TRY(statement.bind_text(1, message_id));
  if (!TRY(statement.step())) return std::optional<ChatRoute>();
  ChatRoute route;
  route.chat_id = TRY(column::text(statement, 0));
  route.direction = TRY(column::text(statement, 1));
  return std::optional<ChatRoute>(std::move(route));
}

Result<bool> chat_message_exists(EncryptedDb& db, std::string_view message_id) {
  auto statement =
      TRY(db.connection().prepare("SELECT COUNT(*) FROM chat_messages WHERE message_id=?1"));
  TRY(statement.bind_text(1, message_id));
  // COUNT(*) yields one row even when nothing matches, so the step's answer needs no check.
  TRY(statement.step());
  return TRY(column::integer(statement, 0)) > 0;
}

Result<bool> delete_chat_message(EncryptedDb& db, std::string_view message_id) {
  return TRY(run_with_text(db.connection(), "DELETE FROM chat_messages WHERE message_id=?1",
                           message_id)) > 0;
}

// Answers false for an unknown message and then leaves the journal as it is.
Result<bool> update_chat_message_status(EncryptedDb& db, std::string_view message_id,
                                        std::string_view status) {
  sqlite::Connection& connection = db.connection();
  auto savepoint = TRY(sqlite::Savepoint::begin(connection, "update_chat_message_status"));
  auto statement = TRY(
      connection.prepare("UPDATE chat_messages SET status=?2, updated_at=?3 WHERE message_id=?1"));
  TRY(statement.bind_text(1, message_id));
  TRY(statement.bind_text(2, status));
  TRY(statement.bind_int64(3, now_millis()));
  TRY(statement.run());
  // Taken at once, because the journal's delete further down sets the connection's change count
  // anew.
  const bool changed = connection.changes() > 0;
  if (changed && left_this_device(status)) {
    // The caller passes no direction, so it is read from the row. Only outgoing messages have
    // their journal entries removed here.
    auto direction =
        TRY(connection.prepare("SELECT direction FROM chat_messages WHERE message_id=?1"));
    TRY(direction.bind_text(1, message_id));
    if (TRY(direction.step()) && TRY(column::text(direction, 0)) == "out")
      TRY(finish_journal_of_left(connection, message_id));
  }
  TRY(savepoint.release());
  return changed;
}

// The query sets no order, so callers must not rely on one.
Result<std::vector<OutgoingRow>> outgoing_rows_with_status(EncryptedDb& db,
                                                           std::string_view status) {
  auto statement =
      TRY(db.connection().prepare("SELECT message_id, encrypted_body_blob FROM chat_messages "
                                  "WHERE direction='out' AND status=?1"));
  TRY(statement.bind_text(1, status));
  std::vector<OutgoingRow> rows;
  while (TRY(statement.step())) {
    OutgoingRow row;
    row.message_id = TRY(column::text(statement, 0));
    row.encrypted_body_blob = TRY(column::blob(statement, 1));
    rows.push_back(std::move(row));
  }
  return rows;
}

// Taken from the messages themselves, so a chat that has messages but no thread row is listed too.
Result<std::vector<std::string>> list_message_chat_ids(EncryptedDb& db) {
  auto statement =
      TRY(db.connection().prepare("SELECT DISTINCT chat_id FROM chat_messages ORDER BY chat_id"));
  std::vector<std::string> chat_ids;
  while (TRY(statement.step())) chat_ids.push_back(TRY(column::text(statement, 0)));
  return chat_ids;
}

// Deletes the chat's messages last updated before `cutoff`; one updated exactly at `cutoff` stays.
// Since a status change renews `updated_at`, the time runs from the last change, not from the
// first storing. Messages in a status outside the four listed stay, however old.
Result<uint64_t> purge_disappearing(EncryptedDb& db, std::string_view chat_id, bool on_read,
                                    int64_t cutoff) {
  // Refused before anything is deleted, so a caller asking for removal on read does not silently
  // get removal by age.
  if (on_read) return base::fail(StoreError::Kind::ReadReceiptsUnavailable);
  auto statement = TRY(
      db.connection().prepare("DELETE FROM chat_messages WHERE chat_id=?1 AND updated_at < ?2 AND "
                              "status IN (?3,?4,?5,?6)"));
  TRY(statement.bind_text(1, chat_id));
  TRY(statement.bind_int64(2, cutoff));
  // The statuses fill ?3 to ?6; a status added to the list needs a placeholder in the SQL as well.
  int index = 3;
  for (std::string_view status :
       {kStatusAcceptedByRelay, kStatusFetched, kStatusAcked, kStatusExpired}) {
    TRY(statement.bind_text(index++, status));
  }
  TRY(statement.run());
  return uint64_t(db.connection().changes());
}

}  // namespace messenger_store
