// WriteUnit: the all-or-nothing scope of one store operation. Alone on the connection it is a
// transaction of its own; inside the relay writer's batch (or any open transaction) it is a
// savepoint, so that the operation still rolls back alone and the batch commits it. Used on the
// connection's thread only; it must not outlive the connection.
#pragma once

#include <optional>
#include <string_view>

#include "sqlite/connection.h"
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

  WriteUnit(WriteUnit&& other) noexcept;
  WriteUnit& operator=(WriteUnit&&) = delete;
  WriteUnit(const WriteUnit&) = delete;
  WriteUnit& operator=(const WriteUnit&) = delete;
  // Dropped unfinished, it rolls back what it holds.
  ~WriteUnit();

  // Commits the transaction, or releases the savepoint into the enclosing one.
  sqlite::Result<void> commit();

 private:
  explicit WriteUnit(sqlite::Transaction transaction) : transaction_(std::move(transaction)) {}
  explicit WriteUnit(sqlite::Connection& db) : savepoint_on_(&db) {}

  std::optional<sqlite::Transaction> transaction_;
  sqlite::Connection* savepoint_on_ = nullptr;  // null when a transaction, released or moved from
};

}  // namespace messenger_relay_store::detail
