/*
 * Opens an immediate transaction, or joins the one already open when the store reports nesting.
 * commit() then acts only on an owned transaction; a joined one is left to its opener.
 */
#include "messenger_app/messaging/create_once.h"

namespace messenger_app::messaging {

Result<JoinedTransaction> JoinedTransaction::begin(messenger_store::EncryptedDb& db) {
  auto own = db.immediate_tx();
  if (own) return JoinedTransaction(std::move(own).value());
  if (own.error().kind == messenger_store::StoreError::Kind::NestedTransaction) {
    return JoinedTransaction(std::nullopt);
  }
  return base::fail(MessagingError::Kind::Store);
}

Result<void> JoinedTransaction::commit() {
  if (own_) TRY(own_->commit());
  return base::ok();
}

}  // namespace messenger_app::messaging
