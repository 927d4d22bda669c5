/*
 * Stores anti-spam tokens and hands them out oldest first, each by removing its row. A take reads
 * the token and deletes it in one transaction, either its own or one the caller already has open,
 * and counts only if the delete really removed the row.
 */
#include "messenger_store/tokens.h"

#include <sqlcipher/sqlite3.h>

#include "columns.h"

namespace messenger_store {

namespace {

sqlite::Result<std::optional<AntiSpamToken>> take_oldest(sqlite::Connection& connection) {
  auto select = TRY(connection.prepare(
      "SELECT nonce, randomizer, sig FROM anti_spam_tokens ORDER BY created_at LIMIT 1"));
  // An empty store is a normal answer, not an error.
  if (!TRY(select.step())) return std::optional<AntiSpamToken>();
  AntiSpamToken token;
  token.nonce = TRY(column::blob(select, 0));
  token.randomizer = TRY(column::optional_blob(select, 1));
  token.sig = TRY(column::blob(select, 2));
  auto remove = TRY(connection.prepare("DELETE FROM anti_spam_tokens WHERE nonce = ?1"));
  // The nonce is the primary key, so this removes one row or none, and the count below tells
  // which.
  TRY(remove.bind_blob(1, token.nonce));
  TRY(remove.run());
  // Only the call whose delete removed the token may spend it.
  if (connection.changes() != 1) {
    return base::fail(
        sqlite::Error{SQLITE_BUSY, "anti-spam token was taken on another connection"});
  }
  return std::optional<AntiSpamToken>(std::move(token));
}

}  // namespace

// A nonce that is already stored keeps its first row, created_at included, and the call still
// succeeds.
Result<void> add_anti_spam_token(EncryptedDb& db, base::ByteView nonce,
                                 std::optional<base::ByteView> randomizer, base::ByteView sig,
                                 int64_t created_at) {
  auto statement = TRY(db.connection().prepare(
      "INSERT OR IGNORE INTO anti_spam_tokens(nonce, randomizer, sig, created_at) "
      "VALUES (?1, ?2, ?3, ?4)"));
  TRY(statement.bind_blob(1, nonce));
  if (randomizer) {
    TRY(statement.bind_blob(2, *randomizer));
  } else {
    TRY(statement.bind_null(2));
  }
  TRY(statement.bind_blob(3, sig));
  TRY(statement.bind_int64(4, created_at));
  TRY(statement.run());
  return base::ok();
}

Result<std::optional<AntiSpamToken>> take_anti_spam_token(EncryptedDb& db) {
  sqlite::Connection& connection = db.connection();
  // Autocommit is off while a transaction is open, and SQLite cannot nest a second BEGIN. The take
  // then joins the caller's transaction: if that rolls back, the token is in the store again, so
  // it should not be used before the commit.
  if (sqlite3_get_autocommit(connection.handle()) == 0) {
    // The caller's transaction: a token another connection took since it began shows as a
    // failed delete, never as a second hand-out.
    return TRY(take_oldest(connection));
  }
  // Takes the write lock before the read, so no other connection can remove the token between the
  // select and the delete.
  auto scope = TRY(db.immediate_tx());
  auto token = TRY(take_oldest(connection));
  // Committed before the token is returned; if this fails, the caller gets the error and no token.
  TRY(scope.commit());
  return token;
}

Result<int64_t> anti_spam_token_count(EncryptedDb& db) {
  auto statement = TRY(db.connection().prepare("SELECT COUNT(*) FROM anti_spam_tokens"));
  TRY(statement.step());
  return TRY(column::integer(statement, 0));
}

}  // namespace messenger_store
