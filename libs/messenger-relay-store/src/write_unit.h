// WriteUnit: the all-or-nothing scope of one store operation. Alone on the connection it is a
// transaction of its own; inside the relay writer's batch (or any open transaction) it is a
// savepoint, so that the operation still rolls back alone and the batch commits it. In a batch
// that runs without savepoints (see RelayStore::begin_batch) it issues no SQL at all and only
// notes whether it was dropped after writing. Used on the connection's thread only; it must not
// outlive the connection.
#pragma once

#include <optional>
#include <string_view>

#include "messenger_relay_store/relay_store.h"
#include "sqlite/connection.h"
#include "sqlite/read_snapshot.h"
#include "sqlite/transaction.h"

namespace messenger_relay_store::detail {

// Runs one statement of the connection's cache: the savepoint statements of every operation
// are prepared once.
sqlite::Result<void> run_cached(sqlite::Connection& db, std::string_view sql);

class WriteUnit {
 public:
  // `kind` applies when the unit is a transaction of its own.
  static sqlite::Result<WriteUnit> begin(
      sqlite::Connection& db, sqlite::TransactionKind kind = sqlite::TransactionKind::Immediate);
  // As begin; inside a batch of `store` that runs without savepoints the unit is elided.
  static sqlite::Result<WriteUnit> begin(
      RelayStore& store, sqlite::Connection& db,
      sqlite::TransactionKind kind = sqlite::TransactionKind::Immediate);

  WriteUnit(WriteUnit&& other) noexcept;
  WriteUnit& operator=(WriteUnit&&) = delete;
  WriteUnit(const WriteUnit&) = delete;
  WriteUnit& operator=(const WriteUnit&) = delete;
  // Dropped unfinished, it rolls back what it holds; elided, it has nothing to roll back unless
  // a row changed since it began, and then it tells its batch that it must run again with
  // savepoints.
  ~WriteUnit();

  // Commits the transaction, or releases the savepoint into the enclosing one.
  sqlite::Result<void> commit();

 private:
  explicit WriteUnit(sqlite::Transaction transaction) : transaction_(std::move(transaction)) {}
  explicit WriteUnit(sqlite::Connection& db) : savepoint_on_(&db) {}
  WriteUnit(RelayStore& store, sqlite::Connection& db);

  std::optional<sqlite::Transaction> transaction_;
  sqlite::Connection* savepoint_on_ = nullptr;  // null when a transaction, released or moved from
  RelayStore* elided_in_ = nullptr;             // set while an elided unit is unfinished
  sqlite::Connection* elided_db_ = nullptr;
  int64_t changes_at_begin_ = 0;
};

// The snapshot of a read that serves a request. Alone on the connection it is a checked read
// transaction (sqlite::ReadSnapshot), so that a page that failed the cipher's check fails the
// read as damage instead of reading as zeros; inside an open transaction it is a savepoint, and
// that transaction's next read from the file meets the damage.
class ReadUnit {
 public:
  static sqlite::Result<ReadUnit> begin(sqlite::Connection& db);
  sqlite::Result<void> commit();

 private:
  ReadUnit() = default;

  std::optional<sqlite::ReadSnapshot> snapshot_;
  std::optional<WriteUnit> savepoint_;
};

}  // namespace messenger_relay_store::detail
