#include "sqlite/transaction.h"

#include <sqlcipher/sqlite3.h>

#include <utility>

namespace sqlite {

Result<Transaction> Transaction::begin(Connection& connection, TransactionKind kind) {
  TRY(connection.execute(kind == TransactionKind::Immediate ? "BEGIN IMMEDIATE;"
                                                            : "BEGIN DEFERRED;"));
  return Transaction(connection);
}

Transaction::Transaction(Transaction&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)) {}

Transaction::~Transaction() {
  // Some failures (a full disk, an interrupt) already roll back; then there is nothing left.
  if (connection_ != nullptr && sqlite3_get_autocommit(connection_->handle()) == 0) {
    (void)connection_->execute("ROLLBACK;");
  }
}

Result<void> Transaction::commit() {
  if (connection_ == nullptr) return base::fail(Error{SQLITE_MISUSE, "transaction is finished"});
  // On failure (SQLITE_BUSY) the transaction stays open, and dropping it rolls it back.
  TRY(connection_->execute("COMMIT;"));
  connection_ = nullptr;
  return base::ok();
}

Result<void> Transaction::rollback() {
  if (connection_ == nullptr) return base::fail(Error{SQLITE_MISUSE, "transaction is finished"});
  Connection* connection = std::exchange(connection_, nullptr);
  if (sqlite3_get_autocommit(connection->handle()) != 0) return base::ok();
  return connection->execute("ROLLBACK;");
}

}  // namespace sqlite
