/*
 * Lets a function that needs a transaction run alone or inside its caller's: begin opens one only
 * if none is open, and otherwise commit does nothing, leaving the outcome to the outer
 * transaction.
 */
#include "messenger_store/create_once.h"

namespace messenger_store {

Result<JoinedTransaction> JoinedTransaction::begin(EncryptedDb& db) {
  auto own = db.immediate_tx();
  if (own) return JoinedTransaction(std::move(own).value());
  // Only nesting counts as joining; any other failure to begin is passed on.
  if (own.error().kind == StoreError::Kind::NestedTransaction) {
    return JoinedTransaction(std::nullopt);
  }
  return base::fail(std::move(own).error());
}

Result<void> JoinedTransaction::commit() {
  if (own_) TRY(own_->commit());
  return base::ok();
}

}  // namespace messenger_store
