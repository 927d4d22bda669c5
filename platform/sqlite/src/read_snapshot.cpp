#include "sqlite/read_snapshot.h"

#include <sqlcipher/sqlite3.h>

#include <utility>

namespace sqlite {

namespace {

// The heap bytes of the connection's page caches, as SQLite counts them.
int64_t page_cache_bytes(const Connection& connection) {
  int current = 0, highest = 0;
  if (sqlite3_db_status(connection.handle(), SQLITE_DBSTATUS_CACHE_USED, &current, &highest, 0) !=
      SQLITE_OK)
    return 0;
  return current;
}

}  // namespace

Result<ReadSnapshot> ReadSnapshot::begin(Connection& connection) {
  return ReadSnapshot(connection, TRY(Transaction::begin(connection, TransactionKind::Deferred)));
}

Result<void> ReadSnapshot::commit() {
  // Ending a read transaction frees no page of a sound cache; only the pager's damage mark makes
  // it throw them all away.
  const int64_t before = page_cache_bytes(*connection_);
  TRY(transaction_.commit());
  if (page_cache_bytes(*connection_) < before)
    return base::fail(Error{SQLITE_CORRUPT, "a page read back failed its authentication"});
  return base::ok();
}

}  // namespace sqlite
