#include "messenger_store/accepted_sends.h"

#include <sqlcipher/sqlite3.h>

#include <string>

#include "columns.h"
#include "key_range.h"
#include "run.h"

namespace messenger_store {

namespace {

std::string key_of(std::string_view message_id, std::string_view contact_id) {
  std::string key(kAcceptedSendPrefix);
  key += message_id;
  key += ':';
  key += contact_id;
  return key;
}

// Set again before every journal write; SQLite refuses it inside a transaction.
sqlite::Result<void> full_sync(sqlite::Connection& connection) {
  return connection.execute("PRAGMA synchronous=FULL");
}

}  // namespace

Result<void> accept_send(EncryptedDb& db, std::string_view message_id, std::string_view contact_id,
                         base::ByteView record) {
  if (message_id.find(':') != std::string_view::npos) {
    return base::fail(
        StoreError(sqlite::Error{SQLITE_MISUSE, "accepted send: message id holds ':'"}));
  }
  sqlite::Connection& connection = db.connection();
  TRY(full_sync(connection));
  auto statement =
      TRY(connection.prepare("INSERT INTO security_state(key, value) VALUES (?1, ?2)"));
  TRY(statement.bind_text(1, key_of(message_id, contact_id)));
  TRY(statement.bind_blob(2, record));
  TRY(statement.run());
  return base::ok();
}

Result<std::vector<base::Bytes>> accepted_sends(EncryptedDb& db) {
  auto statement = TRY(db.connection().prepare(
      "SELECT value FROM security_state WHERE key >= ?1 AND key < ?2 ORDER BY rowid"));
  TRY(key_range::bind(statement, 1, 2, kAcceptedSendPrefix));
  std::vector<base::Bytes> records;
  while (TRY(statement.step())) records.push_back(TRY(column::blob(statement, 0)));
  return records;
}

Result<void> finish_accepted_send(EncryptedDb& db, std::string_view message_id,
                                  std::string_view contact_id) {
  sqlite::Connection& connection = db.connection();
  TRY(full_sync(connection));
  TRY(run_with_text(connection, "DELETE FROM security_state WHERE key=?1",
                    key_of(message_id, contact_id)));
  return base::ok();
}

}  // namespace messenger_store
