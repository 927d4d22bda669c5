// The number of rows in the table "t" that the transaction and savepoint tests write to.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "sqlite/connection.h"

namespace sqlite_test {

inline int64_t count_rows(sqlite::Connection& db) {
  auto select = MUST(db.prepare("SELECT count(*) FROM t;"));
  MUST(select.step());
  return select.column_int64(0);
}

}  // namespace sqlite_test
