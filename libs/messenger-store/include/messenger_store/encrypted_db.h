// The open handle of one profile's SQLCipher database, at schema version 10. A handle is
// used by one thread at a time; whoever shares it keeps it under a lock of their own.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "base/secret.h"
#include "messenger_store/store_error.h"
#include "messenger_store/tx_scope.h"
#include "sqlite/connection.h"

namespace messenger_store {

// The schema version that `open` leaves every file at.
inline constexpr int kSchemaVersion = 10;

class EncryptedDb {
 public:
  // Opens (creating when missing) the file at `path`, keyed with the raw 32-byte `key`, and
  // migrates it to kSchemaVersion. WrongKeyOrCorrupt when the key does not read the file,
  // Damaged when it reads the first page of a file whose other pages are damaged or missing,
  // UnsupportedSchemaVersion (file untouched) when it is newer than this code, else Db. Only a
  // new profile is made this way.
  static Result<EncryptedDb> open(const std::filesystem::path& path, const base::Secret<32>& key);
  // As open for a profile that exists: a missing or empty file is Missing, and nothing is
  // created (a database made here would be keyed with whatever key was given and hide the loss).
  static Result<EncryptedDb> open_existing(const std::filesystem::path& path,
                                           const base::Secret<32>& key);

  EncryptedDb(EncryptedDb&& other) noexcept = default;
  EncryptedDb& operator=(EncryptedDb&& other) noexcept;
  EncryptedDb(const EncryptedDb&) = delete;
  EncryptedDb& operator=(const EncryptedDb&) = delete;
  ~EncryptedDb() = default;

  const std::filesystem::path& path() const { return path_; }
  // The directory that holds the file; nothing for a path without a parent (the root).
  std::optional<std::filesystem::path> profile_dir() const;

  // Begins "BEGIN IMMEDIATE". NestedTransaction, without executing anything, when any
  // transaction is already open on this connection; Db when the BEGIN fails (busy time-out).
  Result<TxScope> immediate_tx();

  // While `predicate` answers true, preparing any insert, update or delete fails and every
  // commit on this connection becomes a rollback. The predicate may be called on this
  // handle's thread while other threads change what it reads; it is kept until the handle
  // is dropped, and a later call replaces it.
  Result<void> cancel_operations_when(std::function<bool()> predicate);

  // The connection, for the store's typed operations.
  sqlite::Connection& connection() { return connection_; }

 private:
  EncryptedDb(std::filesystem::path path, sqlite::Connection connection)
      : path_(std::move(path)), connection_(std::move(connection)) {}
  static Result<EncryptedDb> open_with(const std::filesystem::path& path,
                                       const base::Secret<32>& key, sqlite::Access access);

  std::filesystem::path path_;
  // Declared before the connection so that it outlives it: SQLite's callbacks point at it.
  std::unique_ptr<std::function<bool()>> cancel_;
  sqlite::Connection connection_;
};

}  // namespace messenger_store
