// The writes of one MLS operation as one transaction: its own immediate transaction, or the
// caller's when one is open on the connection; store failures as the store's display text.
// Internal to the MLS area; the database's thread.
#pragma once

#include <optional>

#include "messenger_app/mls/account.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::mls::detail {

class StateTx {
 public:
  static Result<StateTx> begin(messenger_store::EncryptedDb& db);
  // Commits a transaction of its own; a joined one is left to its owner.
  Result<void> commit();

 private:
  explicit StateTx(std::optional<messenger_store::TxScope> own) : own_(std::move(own)) {}
  std::optional<messenger_store::TxScope> own_;  // rolled back when dropped uncommitted
};

// The store's display text as an MLS error.
template <class T>
Result<T> store_text(messenger_store::Result<T> result) {
  if (!result) return base::fail(messenger_store::display(result.error()));
  if constexpr (std::is_void_v<T>) {
    return base::ok();
  } else {
    return std::move(result).value();
  }
}

}  // namespace messenger_app::mls::detail
