/*
 * Checks what borrowing a statement through Connection::cached promises: it arrives reset and
 * unbound, two borrowers of one text do not disturb each other, and a dropped statement leaves no
 * read open. The inner blocks matter, since leaving one drops the borrowed statement and hands it
 * back. The later tests go past the cache's limit, change the schema under a cached text and try
 * text that cannot be prepared.
 */
#include "sqlite/cached_statement.h"

#include <gtest/gtest.h>

#include <string>

#include "base/testing/temp_dir.h"
#include "sqlite/connection.h"

namespace {

using sqlite::Connection;
using base::testing::TempDir;

TEST(SqliteCachedStatement, ComesBackResetAndWithoutBindings) {
  auto db = MUST(Connection::open(":memory:"));
  MUST(db.execute("CREATE TABLE t(v INTEGER); INSERT INTO t VALUES(1), (2);"));
  // The parameter is returned as column 1, which makes a leftover binding visible.
  constexpr std::string_view kSql = "SELECT v, ?1 FROM t ORDER BY v;";
  {
    auto statement = MUST(db.cached(kSql));
    MUST(statement->bind_int64(1, 7));
    EXPECT_TRUE(MUST(statement->step()));
    EXPECT_EQ(statement->column_int64(1), 7);
  }
  auto again = MUST(db.cached(kSql));
  EXPECT_TRUE(MUST(again->step()));
  EXPECT_EQ(again->column_int64(0), 1);  // from the first row, not the second
  // An unbound parameter reads as NULL; a 7 here would be the previous borrower's value.
  EXPECT_TRUE(again->column_is_null(1));
}

TEST(SqliteCachedStatement, SameTextBorrowedTwiceGetsTwoStatements) {
  auto db = MUST(Connection::open(":memory:"));
  MUST(db.execute("CREATE TABLE t(v INTEGER); INSERT INTO t VALUES(1), (2);"));
  constexpr std::string_view kSql = "SELECT v FROM t ORDER BY v;";
  auto outer = MUST(db.cached(kSql));
  EXPECT_TRUE(MUST(outer->step()));
  {
    auto inner = MUST(db.cached(kSql));
    EXPECT_TRUE(MUST(inner->step()));
    EXPECT_TRUE(MUST(inner->step()));
    EXPECT_EQ(inner->column_int64(0), 2);
  }
  // The inner statement has reached row 2, yet the outer one still stands on row 1.
  EXPECT_EQ(outer->column_int64(0), 1);
  EXPECT_TRUE(MUST(outer->step()));
  EXPECT_EQ(outer->column_int64(0), 2);
}

// A dropped statement must not keep its read open: another connection's write would then be
// refused as busy.
TEST(SqliteCachedStatement, DroppedStatementHoldsNoLock) {
  TempDir dir;
  auto path = dir.file("db");
  auto reader = MUST(Connection::open(path));
  MUST(reader.execute("CREATE TABLE t(v INTEGER); INSERT INTO t VALUES(1), (2);"));
  {
    auto statement = MUST(reader.cached("SELECT v FROM t;"));
    // One row of two is read, so the statement is dropped in the middle of its scan.
    EXPECT_TRUE(MUST(statement->step()));
  }
  auto writer = MUST(Connection::open(path));
  MUST(writer.execute("INSERT INTO t VALUES(3);"));
}

TEST(SqliteCachedStatement, ManyTextsAndSchemaChangesStillRun) {
  auto db = MUST(Connection::open(":memory:"));
  MUST(db.execute("CREATE TABLE t(v INTEGER);"));
  for (int round = 0; round < 2; ++round) {
    // Ten more texts than the cache may hold, run twice, so the second round asks again for texts
    // that may have been pushed out.
    for (size_t i = 0; i < Connection::kMaxCachedStatements + 10; ++i) {
      auto statement = MUST(db.cached("SELECT " + std::to_string(i) + " FROM t;"));
      EXPECT_FALSE(MUST(statement->step()));
    }
  }
  auto select = std::string("SELECT count(*) FROM t;");
  EXPECT_TRUE(MUST(MUST(db.cached(select))->step()));
  // The table is replaced while the count's text may still be cached; the statement must then run
  // against the new table, which has one row.
  MUST(db.execute(
      "DROP TABLE t; CREATE TABLE t(a INTEGER, b INTEGER); INSERT INTO t VALUES(1, 2);"));
  auto statement = MUST(db.cached(select));
  EXPECT_TRUE(MUST(statement->step()));
  EXPECT_EQ(statement->column_int64(0), 1);
}

TEST(SqliteCachedStatement, BadTextIsAnErrorAndIsNotCached) {
  auto db = MUST(Connection::open(":memory:"));
  EXPECT_FALSE(db.cached("SELECT FROM nowhere;").has_value());
  EXPECT_FALSE(db.cached("SELECT 1; SELECT 2;").has_value());
  // This fails only because the table does not exist yet. The same text must work once it does, so
  // the failure must not be remembered.
  EXPECT_FALSE(db.cached("SELECT v FROM t;").has_value());
  MUST(db.execute("CREATE TABLE t(v INTEGER);"));
  EXPECT_FALSE(MUST(MUST(db.cached("SELECT v FROM t;"))->step()));
}

}  // namespace
