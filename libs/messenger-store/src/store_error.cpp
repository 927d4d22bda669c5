/*
 * Puts store errors into words and sorts the failure of a first read into a kind. display gives a
 * sentence and debug a short name; in both, the database kind alone carries details of the error
 * underneath. Neither switch has a default, so a compiler that checks enum switches can point out
 * a new kind that has no text yet.
 */
#include "messenger_store/store_error.h"

#include <sqlcipher/sqlite3.h>

namespace messenger_store {

std::string display(const StoreError& error) {
  using Kind = StoreError::Kind;
  switch (error.kind) {
    case Kind::HistoryCursorMissing:
      return "history-cursor-missing";
    case Kind::Db:
      return "database error: " + error.db.message;
    case Kind::WrongKeyOrCorrupt:
      return "wrong key or not an encrypted Tavrin database";
    case Kind::Damaged:
      return "database damaged: its key is right, but the file does not read back as it was "
             "written; restore it from a backup";
    case Kind::Missing:
      return "database file missing or empty";
    case Kind::UnsupportedSchemaVersion:
      return "unsupported schema version";
    case Kind::RegistrationCorrupt:
      return "registration record corrupt, or registered-without-proof (rejected)";
    case Kind::ReadReceiptsUnavailable:
      return "disappear trigger on_read: read receipts do not exist in this product (§23-Р "
             "removed Delivered/Read from ChatStatus deliberately); no other clock is substituted";
    case Kind::NestedTransaction:
      return "nested transaction refused: a transaction is already open on this connection";
    case Kind::NotAProfileStore:
      return "not a Tavrin profile store: the file is another program's unencrypted database";
  }
  // Reached only when the kind holds a value without a case above.
  return "unknown store error";
}

// With a wrong key SQLCipher decrypts the first page to noise, and SQLite reports SQLITE_NOTADB
// just as it does for a file that is no database; the two cannot be told apart and share one kind.
StoreError first_read_failure(const sqlite::Error& error) {
  switch (error.code) {
    case SQLITE_NOTADB:
      return StoreError::Kind::WrongKeyOrCorrupt;
    case SQLITE_CORRUPT:
      return StoreError::Kind::Damaged;
    default:
      // Other codes, such as a busy or unreadable file, say nothing about the key, so the database
      // error is passed on as it is.
      return error;
  }
}

std::string debug(const StoreError& error) {
  using Kind = StoreError::Kind;
  switch (error.kind) {
    case Kind::HistoryCursorMissing:
      return "HistoryCursorMissing";
    case Kind::Db:
      return "Db(" + sqlite::display(error.db) + ")";
    case Kind::WrongKeyOrCorrupt:
      return "WrongKeyOrCorrupt";
    case Kind::Damaged:
      return "Damaged";
    case Kind::Missing:
      return "Missing";
    case Kind::UnsupportedSchemaVersion:
      return "UnsupportedSchemaVersion";
    case Kind::RegistrationCorrupt:
      return "RegistrationCorrupt";
    case Kind::ReadReceiptsUnavailable:
      return "ReadReceiptsUnavailable";
    case Kind::NestedTransaction:
      return "NestedTransaction";
    case Kind::NotAProfileStore:
      return "NotAProfileStore";
  }
  return "Unknown";
}

}  // namespace messenger_store
