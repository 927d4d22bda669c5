/*
 * Keeps a journal of accepted sends as rows of `security_state`, one per message and contact, with
 * both ids packed into the key. Each change first passes `full_sync`, which raises the connection
 * to full durability outside a transaction and merely checks the level inside one. A caller that
 * wants several changes in one transaction therefore starts it with `durable_tx`, which sets the
 * level before it begins. Reads and whole-message deletes work on key ranges, so they depend on
 * the key layout that `key_of` and `message_prefix` share.
 */
#include "messenger_store/accepted_sends.h"

#include <sqlcipher/sqlite3.h>

#include <string>

#include "columns.h"
#include "key_range.h"
#include "run.h"

namespace messenger_store {

namespace {

// SQLite numbers the levels 0 OFF, 1 NORMAL, 2 FULL, 3 EXTRA, so a level of 2 or more passes.
constexpr int kSynchronousFull = 2;

std::string key_of(std::string_view message_id, std::string_view contact_id) {
  std::string key(kAcceptedSendPrefix);
  key += message_id;
  key += ':';
  key += contact_id;
  return key;
}

// The keys of one message: the message id ends at the first ":" after the prefix.
std::string message_prefix(std::string_view message_id) {
  return std::string(kAcceptedSendPrefix).append(message_id).append(":");
}

sqlite::Error refused(const char* why) { return sqlite::Error{SQLITE_MISUSE, why}; }

// Set before every journal write outside a transaction; inside one SQLite refuses the change,
// so the level it was begun at must be full already.
sqlite::Result<void> full_sync(sqlite::Connection& connection) {
  // Autocommit is on exactly when no transaction is open, and only then can the level still be
  // changed.
  if (sqlite3_get_autocommit(connection.handle()) != 0)
    return connection.execute("PRAGMA synchronous=FULL");
  auto statement = TRY(connection.prepare("PRAGMA synchronous"));
  if (!TRY(statement.step())) return base::fail(refused("accepted send: no synchronous level"));
  if (TRY(column::integer(statement, 0)) < kSynchronousFull)
    return base::fail(refused("accepted send: the transaction is not fully synchronous"));
  return base::ok();
}

}  // namespace

Result<TxScope> durable_tx(EncryptedDb& db) {
  if (sqlite3_get_autocommit(db.connection().handle()) == 0)
    return base::fail(StoreError::Kind::NestedTransaction);
  TRY(db.connection().execute("PRAGMA synchronous=FULL"));
  return db.immediate_tx();
}

Result<void> accept_send(EncryptedDb& db, std::string_view message_id, std::string_view contact_id,
                         base::ByteView record) {
  // With message id "a:b" and contact "c" the key would end in "a:b:c" and fall into the range of
  // message "a" as well. A contact id may hold ":", since it is everything after that first
  // separator.
  if (message_id.find(':') != std::string_view::npos)
    return base::fail(StoreError(refused("accepted send: message id holds ':'")));
  sqlite::Connection& connection = db.connection();
  TRY(full_sync(connection));
  auto statement =
      TRY(connection.prepare("INSERT INTO security_state(key, value) VALUES (?1, ?2)"));
  TRY(statement.bind_text(1, key_of(message_id, contact_id)));
  TRY(statement.bind_blob(2, record));
  TRY(statement.run());
  return base::ok();
}

Result<bool> replace_accepted_send(EncryptedDb& db, std::string_view message_id,
                                   std::string_view contact_id, base::ByteView record) {
  sqlite::Connection& connection = db.connection();
  TRY(full_sync(connection));
  auto statement = TRY(connection.prepare("UPDATE security_state SET value=?2 WHERE key=?1"));
  TRY(statement.bind_text(1, key_of(message_id, contact_id)));
  TRY(statement.bind_blob(2, record));
  TRY(statement.run());
  // False means there was no entry to replace, and none is created. SQLite counts matched rows, so
  // writing an identical record still answers true.
  return connection.changes() > 0;
}

Result<std::vector<base::Bytes>> accepted_sends(EncryptedDb& db) {
  auto statement = TRY(db.connection().prepare(
      "SELECT value FROM security_state WHERE key >= ?1 AND key < ?2 ORDER BY rowid"));
  TRY(key_range::bind(statement, 1, 2, kAcceptedSendPrefix));
  std::vector<base::Bytes> records;
  while (TRY(statement.step())) records.push_back(TRY(column::blob(statement, 0)));
  return records;
}

Result<std::vector<AcceptedSendEntry>> accepted_sends_of(EncryptedDb& db,
                                                         std::string_view message_id) {
  const std::string prefix = message_prefix(message_id);
  auto statement = TRY(db.connection().prepare(
      "SELECT key, value FROM security_state WHERE key >= ?1 AND key < ?2 ORDER BY rowid"));
  TRY(key_range::bind(statement, 1, 2, prefix));
  std::vector<AcceptedSendEntry> entries;
  while (TRY(statement.step())) {
    std::string key = TRY(column::text(statement, 0));
    // Cutting off the prefix leaves the contact id: for message "m1" a key ending in "m1:c9" gives
    // "c9".
    entries.push_back({key.substr(prefix.size()), TRY(column::blob(statement, 1))});
  }
  return entries;
}

Result<void> finish_accepted_send(EncryptedDb& db, std::string_view message_id,
                                  std::string_view contact_id) {
  sqlite::Connection& connection = db.connection();
  TRY(full_sync(connection));
  // Finishing an entry that is already gone succeeds, so the call can be repeated.
  TRY(run_with_text(connection, "DELETE FROM security_state WHERE key=?1",
                    key_of(message_id, contact_id)));
  return base::ok();
}

Result<uint64_t> finish_accepted_sends_of(EncryptedDb& db, std::string_view message_id) {
  sqlite::Connection& connection = db.connection();
  TRY(full_sync(connection));
  return TRY(key_range::delete_prefix(connection, message_prefix(message_id)));
}

}  // namespace messenger_store
