// One immediate transaction on a profile database handle: `commit` ends it, dropping it
// unfinished rolls it back. Begun by `EncryptedDb::immediate_tx`; it must not outlive the
// handle, nor be kept while the handle is moved, and is used on the handle's thread only.
#pragma once

#include "messenger_store/store_error.h"
#include "sqlite/transaction.h"

namespace messenger_store {

class TxScope {
 public:
  TxScope(TxScope&&) noexcept = default;
  TxScope& operator=(TxScope&&) = delete;
  TxScope(const TxScope&) = delete;
  TxScope& operator=(const TxScope&) = delete;
  ~TxScope() = default;  // the transaction rolls back unless committed

  // Executes COMMIT. On failure the transaction is rolled back and the COMMIT's error is
  // returned as Db; either way the scope is finished afterwards.
  Result<void> commit();

 private:
  friend class EncryptedDb;
  explicit TxScope(sqlite::Transaction transaction) : transaction_(std::move(transaction)) {}

  sqlite::Transaction transaction_;
};

}  // namespace messenger_store
