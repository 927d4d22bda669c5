/*
 * Checks on an in-memory database that a savepoint keeps its writes when released and undoes them
 * when dropped. As the outermost scope its release commits; inside a Transaction the outer commit
 * still decides. Results are read back through count_rows and SQLite's autocommit flag.
 */
#include "sqlite/savepoint.h"

#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>

#include "row_count.h"
#include "sqlite/transaction.h"

namespace {

using sqlite::Connection;
using sqlite::Savepoint;

using sqlite_test::count_rows;

// SQLite switches autocommit off while a transaction is open, including one that an outermost
// SAVEPOINT started.
bool in_transaction(Connection& db) { return sqlite3_get_autocommit(db.handle()) == 0; }

class SqliteSavepointTest : public ::testing::Test {
 protected:
  void SetUp() override { MUST(db_.execute("CREATE TABLE t(v INTEGER);")); }
  static Connection open_memory() { return MUST(Connection::open(":memory:")); }
  Connection db_ = open_memory();
};

TEST_F(SqliteSavepointTest, OutermostReleaseCommitsAndDropRollsBack) {
  {
    auto savepoint = MUST(Savepoint::begin(db_, "put"));
    EXPECT_TRUE(in_transaction(db_));
    MUST(db_.execute("INSERT INTO t VALUES(1);"));
    MUST(savepoint.release());
    EXPECT_FALSE(in_transaction(db_));
    EXPECT_FALSE(savepoint.release());
  }
  {
    auto savepoint = MUST(Savepoint::begin(db_, "put"));
    MUST(db_.execute("INSERT INTO t VALUES(2);"));
  }
  EXPECT_FALSE(in_transaction(db_));
  EXPECT_EQ(count_rows(db_), 1);
}

TEST_F(SqliteSavepointTest, NestedDropUndoesOnlyItsOwnPart) {
  auto tx = MUST(sqlite::Transaction::begin(db_));
  MUST(db_.execute("INSERT INTO t VALUES(1);"));
  {
    auto savepoint = MUST(Savepoint::begin(db_, "inner"));
    MUST(db_.execute("INSERT INTO t VALUES(2);"));
    Savepoint moved = std::move(savepoint);
    // The moved-from object no longer owns the savepoint, so its release fails; row 2 is undone
    // when `moved` goes out of scope.
    EXPECT_FALSE(savepoint.release());
  }
  EXPECT_TRUE(in_transaction(db_));
  EXPECT_EQ(count_rows(db_), 1);
  {
    auto savepoint = MUST(Savepoint::begin(db_, "inner"));
    MUST(db_.execute("INSERT INTO t VALUES(3);"));
    MUST(savepoint.release());
  }
  EXPECT_TRUE(in_transaction(db_));  // released into the outer transaction, not committed
  MUST(tx.commit());
  EXPECT_EQ(count_rows(db_), 2);
}

TEST_F(SqliteSavepointTest, NameIsQuotedAsAnIdentifier) {
  // Put between double quotes without doubling the one inside, this name would end after `a` and
  // leave the DROP TABLE as SQL of its own.
  auto savepoint = MUST(Savepoint::begin(db_, "a\"; DROP TABLE t; --"));
  MUST(db_.execute("INSERT INTO t VALUES(1);"));
  MUST(savepoint.release());
  EXPECT_EQ(count_rows(db_), 1);
}

}  // namespace
