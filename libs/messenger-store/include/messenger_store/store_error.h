// The error kind of the profile store: a fixed kind, and for `Db` the SQLite error behind it.
// Plain value; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"
#include "sqlite/error.h"

namespace messenger_store {

struct StoreError {
  enum class Kind : uint8_t {
    HistoryCursorMissing,
    Db,
    WrongKeyOrCorrupt,
    Damaged,
    Missing,
    UnsupportedSchemaVersion,
    RegistrationCorrupt,
    ReadReceiptsUnavailable,
    NestedTransaction,
    NotAProfileStore,
  };

  StoreError() = default;
  // Implicit, so that TRY passes kinds and SQLite errors straight through.
  StoreError(Kind kind) : kind(kind) {}
  StoreError(sqlite::Error error) : kind(Kind::Db), db(std::move(error)) {}

  Kind kind = Kind::Db;
  sqlite::Error db;  // set for Kind::Db only
};

// The fixed English text; for Db "database error: " and the SQLite message.
std::string display(const StoreError& error);
// The kind's name; for Db followed by the SQLite error in parentheses.
std::string debug(const StoreError& error);

// What the first read after keying a connection says when it fails: a first page that does not
// authenticate is a wrong key or no Tavrin database (WrongKeyOrCorrupt); one that does, on a
// file whose other pages do not read back, is the right key on a damaged file (Damaged); any
// other failure (the disk, a lock another program holds) says nothing of the key and is the
// database's own error (Db).
StoreError first_read_failure(const sqlite::Error& error);

template <class T>
using Result = base::Result<T, StoreError>;

}  // namespace messenger_store
