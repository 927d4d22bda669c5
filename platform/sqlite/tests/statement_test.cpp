/*
 * Runs prepared statements through their whole cycle on an in-memory table with one column per
 * storage type: bind by index or name, step, read typed columns, reset and run again. Values are
 * written by one statement and read back by a second, so a binding that changed type or length on
 * the way shows up in the SELECT. Bind and constraint failures are expected as error values
 * carrying SQLite's result code.
 */
#include "sqlite/statement.h"

#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>

#include "sqlite/connection.h"

namespace {

using sqlite::ColumnType;
using sqlite::Connection;

class SqliteStatementTest : public ::testing::Test {
 protected:
  void SetUp() override { MUST(db_.execute("CREATE TABLE t(i INTEGER, f REAL, s TEXT, b BLOB);")); }
  static Connection open_memory() { return MUST(Connection::open(":memory:")); }
  Connection db_ = open_memory();
};

TEST_F(SqliteStatementTest, BindsByIndexAndReadsTypedColumns) {
  auto insert = MUST(db_.prepare("INSERT INTO t VALUES(?1, ?2, ?3, ?4);"));
  base::Bytes blob{0, 1, 0xff};
  MUST(insert.bind_int64(1, INT64_MIN));
  MUST(insert.bind_double(2, 2.5));
  // The explicit length of 3 carries the zero byte through; treated as a C string, the value would
  // stop at "a".
  MUST(insert.bind_text(3, std::string_view("a\0b", 3)));
  MUST(insert.bind_blob(4, blob));
  // False means the statement finished without a row, which is a success for an INSERT.
  EXPECT_FALSE(MUST(insert.step()));

  auto select = MUST(db_.prepare("SELECT i, f, s, b FROM t;"));
  ASSERT_TRUE(MUST(select.step()));
  EXPECT_EQ(select.column_count(), 4);
  EXPECT_EQ(select.column_type(0), ColumnType::Integer);
  EXPECT_EQ(select.column_int64(0), INT64_MIN);
  EXPECT_EQ(select.column_type(1), ColumnType::Float);
  EXPECT_EQ(select.column_double(1), 2.5);
  EXPECT_EQ(select.column_type(2), ColumnType::Text);
  EXPECT_EQ(select.column_text(2), std::string("a\0b", 3));
  EXPECT_EQ(select.column_type(3), ColumnType::Blob);
  EXPECT_EQ(select.column_blob(3), blob);
  EXPECT_FALSE(MUST(select.step()));
}

TEST_F(SqliteStatementTest, BindsByNameAndKeepsEmptyValuesApartFromNull) {
  auto insert = MUST(db_.prepare("INSERT INTO t(i, s, b) VALUES(:i, :s, :b);"));
  MUST(insert.bind_null(":i"));
  MUST(insert.bind_text(":s", ""));
  // A default view may hold a null pointer, which sqlite3_bind_blob would store as NULL; the
  // column type read below must still be Blob.
  MUST(insert.bind_blob(":b", base::ByteView()));
  MUST(insert.run());

  auto select = MUST(db_.prepare("SELECT i, s, b, length(b) FROM t;"));
  ASSERT_TRUE(MUST(select.step()));
  EXPECT_TRUE(select.column_is_null(0));
  EXPECT_EQ(select.column_type(1), ColumnType::Text);
  EXPECT_EQ(select.column_type(2), ColumnType::Blob);
  EXPECT_TRUE(select.column_blob(2).empty());
  EXPECT_EQ(select.column_int64(3), 0);
}

TEST_F(SqliteStatementTest, BindErrorsAreValues) {
  auto insert = MUST(db_.prepare("INSERT INTO t(i) VALUES(:i);"));
  // SQLite looks an unknown name up as index 0, while parameters count from 1, so this ends in the
  // same range error as index 2 does on this one-parameter statement.
  auto unknown = insert.bind_int64(":missing", 1);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, SQLITE_RANGE);
  auto out_of_range = insert.bind_int64(2, 1);
  ASSERT_FALSE(out_of_range);
  EXPECT_EQ(out_of_range.error().code, SQLITE_RANGE);
}

TEST_F(SqliteStatementTest, ResetRunsAgainWithNewBindings) {
  auto insert = MUST(db_.prepare("INSERT INTO t(i) VALUES(?1);"));
  for (int64_t v : {10, 20, 30}) {
    MUST(insert.bind_int64(1, v));
    MUST(insert.run());
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    insert.reset();
  }
  // A reset keeps the bound values, so without this the next run would insert 30 again. Cleared
  // parameters are NULL: count(*) sees 4 rows, while sum(i) and count(i) skip the NULL and give 60
  // and 3.
  insert.clear_bindings();
  MUST(insert.run());

  auto select = MUST(db_.prepare("SELECT count(*), sum(i), count(i) FROM t;"));
  ASSERT_TRUE(MUST(select.step()));
  EXPECT_EQ(select.column_int64(0), 4);
  EXPECT_EQ(select.column_int64(1), 60);
  EXPECT_EQ(select.column_int64(2), 3);
}

TEST_F(SqliteStatementTest, StepReportsConstraintFailures) {
  MUST(db_.execute("CREATE TABLE u(k TEXT PRIMARY KEY); INSERT INTO u VALUES('a');"));
  auto insert = MUST(db_.prepare("INSERT INTO u VALUES('a');"));
  // The duplicate key is found when the row is written, so prepare succeeds and step fails.
  auto step = insert.step();
  ASSERT_FALSE(step);
  EXPECT_EQ(step.error().code, SQLITE_CONSTRAINT);
  EXPECT_NE(step.error().message.find("UNIQUE"), std::string::npos);
}

}  // namespace
