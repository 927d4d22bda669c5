#include "write_unit.h"

#include <sqlcipher/sqlite3.h>

namespace messenger_relay_store::detail {

sqlite::Result<WriteUnit> WriteUnit::begin(sqlite::Connection& db, sqlite::TransactionKind kind) {
  if (sqlite3_get_autocommit(db.handle()) == 0) {
    return WriteUnit(TRY(sqlite::Savepoint::begin(db, "unit")));
  }
  return WriteUnit(TRY(sqlite::Transaction::begin(db, kind)));
}

sqlite::Result<void> WriteUnit::commit() {
  if (transaction_) return transaction_->commit();
  return savepoint_->release();
}

}  // namespace messenger_relay_store::detail
