/*
 * Commits a transaction and, if that fails, rolls it back before returning the commit's error.
 */
#include "messenger_store/tx_scope.h"

namespace messenger_store {

Result<void> TxScope::commit() {
  auto committed = transaction_.commit();
  if (!committed) {
    (void)transaction_.rollback();
    return base::fail(StoreError(std::move(committed).error()));
  }
  return base::ok();
}

}  // namespace messenger_store
