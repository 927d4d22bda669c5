#include "write_unit.h"

#include <sqlcipher/sqlite3.h>

#include <utility>

namespace messenger_relay_store::detail {

sqlite::Result<void> run_cached(sqlite::Connection& db, std::string_view sql) {
  auto statement = TRY(db.cached(sql));
  return statement->run();
}

sqlite::Result<WriteUnit> WriteUnit::begin(sqlite::Connection& db, sqlite::TransactionKind kind) {
  if (sqlite3_get_autocommit(db.handle()) == 0) {
    TRY(run_cached(db, "SAVEPOINT unit;"));
    return WriteUnit(db);
  }
  return WriteUnit(TRY(sqlite::Transaction::begin(db, kind)));
}

WriteUnit::WriteUnit(WriteUnit&& other) noexcept
    : transaction_(std::move(other.transaction_)),
      savepoint_on_(std::exchange(other.savepoint_on_, nullptr)) {}

WriteUnit::~WriteUnit() {
  // A failed statement may already have rolled the whole transaction back.
  if (savepoint_on_ != nullptr && sqlite3_get_autocommit(savepoint_on_->handle()) == 0) {
    (void)run_cached(*savepoint_on_, "ROLLBACK TO unit;");
    (void)run_cached(*savepoint_on_, "RELEASE unit;");
  }
}

sqlite::Result<void> WriteUnit::commit() {
  if (transaction_) return transaction_->commit();
  sqlite::Connection* db = std::exchange(savepoint_on_, nullptr);
  return run_cached(*db, "RELEASE unit;");
}

}  // namespace messenger_relay_store::detail
