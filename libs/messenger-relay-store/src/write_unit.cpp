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

sqlite::Result<WriteUnit> WriteUnit::begin(RelayStore& store, sqlite::Connection& db,
                                           sqlite::TransactionKind kind) {
  if (store.batch_without_savepoints() && sqlite3_get_autocommit(db.handle()) == 0) {
    return WriteUnit(store, db);
  }
  return begin(db, kind);
}

WriteUnit::WriteUnit(RelayStore& store, sqlite::Connection& db)
    : elided_in_(&store), elided_db_(&db), changes_at_begin_(sqlite3_total_changes(db.handle())) {}

WriteUnit::WriteUnit(WriteUnit&& other) noexcept
    : transaction_(std::move(other.transaction_)),
      savepoint_on_(std::exchange(other.savepoint_on_, nullptr)),
      elided_in_(std::exchange(other.elided_in_, nullptr)),
      elided_db_(other.elided_db_),
      changes_at_begin_(other.changes_at_begin_) {}

WriteUnit::~WriteUnit() {
  if (elided_in_ != nullptr) {
    if (sqlite3_total_changes(elided_db_->handle()) != changes_at_begin_) {
      elided_in_->rerun_batch_with_savepoints();
    }
    return;
  }
  // A failed statement may already have rolled the whole transaction back.
  if (savepoint_on_ != nullptr && sqlite3_get_autocommit(savepoint_on_->handle()) == 0) {
    (void)run_cached(*savepoint_on_, "ROLLBACK TO unit;");
    (void)run_cached(*savepoint_on_, "RELEASE unit;");
  }
}

sqlite::Result<void> WriteUnit::commit() {
  if (transaction_) return transaction_->commit();
  if (std::exchange(elided_in_, nullptr) != nullptr) return base::ok();
  sqlite::Connection* db = std::exchange(savepoint_on_, nullptr);
  return run_cached(*db, "RELEASE unit;");
}

sqlite::Result<ReadUnit> ReadUnit::begin(sqlite::Connection& db) {
  ReadUnit unit;
  if (sqlite3_get_autocommit(db.handle()) == 0) {
    unit.savepoint_.emplace(TRY(WriteUnit::begin(db)));
  } else {
    unit.snapshot_.emplace(TRY(sqlite::ReadSnapshot::begin(db)));
  }
  return unit;
}

sqlite::Result<void> ReadUnit::commit() {
  if (snapshot_) return snapshot_->commit();
  return savepoint_->commit();
}

}  // namespace messenger_relay_store::detail
