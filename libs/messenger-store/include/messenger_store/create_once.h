// Values that a profile creates once and then only reads (keys, identities): the creation
// runs after a second read inside an immediate transaction, so two connections of the same
// profile end with one value. An operation that runs inside its caller's transaction joins it
// and leaves the commit to the caller. The database's thread; a JoinedTransaction must not
// outlive its database handle.
#pragma once

#include <optional>

#include "messenger_store/encrypted_db.h"
#include "messenger_store/store_error.h"

namespace messenger_store {

class JoinedTransaction {
 public:
  // An immediate transaction of its own, or the caller's when one is open on this connection
  // (the NestedTransaction refusal); any other refusal as it came.
  static Result<JoinedTransaction> begin(EncryptedDb& db);

  bool owned() const { return own_.has_value(); }
  // Commits a transaction of its own; a joined one is left to its owner.
  Result<void> commit();

 private:
  explicit JoinedTransaction(std::optional<TxScope> own) : own_(std::move(own)) {}

  std::optional<TxScope> own_;  // rolled back when dropped uncommitted
};

// The value that `read` finds (Result<std::optional<T>>), else the one that `create` makes and
// writes (Result<T>): `create` runs only after `read` found nothing a second time inside a
// joined transaction. Nothing is committed when any step fails. Any error type that a
// StoreError converts to will do.
template <class Read, class Create>
auto create_once(EncryptedDb& db, Read&& read, Create&& create) -> decltype(create()) {
  if (auto found = TRY(read())) return std::move(*found);
  JoinedTransaction tx = TRY(JoinedTransaction::begin(db));
  if (auto found = TRY(read())) return std::move(*found);
  auto made = TRY(create());
  TRY(tx.commit());
  return made;
}

}  // namespace messenger_store
