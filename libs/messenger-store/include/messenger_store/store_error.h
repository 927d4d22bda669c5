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

template <class T>
using Result = base::Result<T, StoreError>;

}  // namespace messenger_store
