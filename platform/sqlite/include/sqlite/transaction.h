// A transaction on one connection that rolls back when dropped unless it was committed.
// Used on the connection's thread only; it must not outlive the connection.
#pragma once

#include "sqlite/connection.h"
#include "sqlite/error.h"

namespace sqlite {

enum class TransactionKind {
  Deferred,   // takes locks when the first statement needs them
  Immediate,  // takes the write lock at once, so later writes cannot meet SQLITE_BUSY
};

class Transaction {
 public:
  static Result<Transaction> begin(Connection& connection,
                                   TransactionKind kind = TransactionKind::Immediate);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  Result<void> commit();
  Result<void> rollback();

 private:
  explicit Transaction(Connection& connection) : connection_(&connection) {}

  Connection* connection_;  // null once committed, rolled back or moved from
};

}  // namespace sqlite
