/*
 * Checks that a transaction's writes last only after commit, and that dropping it or rolling it
 * back undoes them. A transaction that was finished or moved from must refuse further calls. The
 * lock test uses two connections to one file, since separate ":memory:" connections would not
 * share a database.
 */
#include "sqlite/transaction.h"

#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>

#include "base/testing/temp_dir.h"
#include "row_count.h"

namespace {

using sqlite::Connection;
using sqlite::Transaction;
using sqlite::TransactionKind;

using sqlite_test::count_rows;

class SqliteTransactionTest : public ::testing::Test {
 protected:
  void SetUp() override { MUST(db_.execute("CREATE TABLE t(v INTEGER);")); }
  static Connection open_memory() { return MUST(Connection::open(":memory:")); }
  Connection db_ = open_memory();
};

TEST_F(SqliteTransactionTest, DroppedWithoutCommitRollsBack) {
  for (auto kind : {TransactionKind::Immediate, TransactionKind::Deferred}) {
    {
      auto tx = MUST(Transaction::begin(db_, kind));
      MUST(db_.execute("INSERT INTO t VALUES(1);"));
    }
    EXPECT_EQ(count_rows(db_), 0);
    // Nonzero means autocommit is back on, so the drop really ended the transaction and the next
    // kind can begin.
    EXPECT_NE(sqlite3_get_autocommit(db_.handle()), 0);
  }
}

TEST_F(SqliteTransactionTest, CommitKeepsAndFinishes) {
  auto tx = MUST(Transaction::begin(db_));
  MUST(db_.execute("INSERT INTO t VALUES(1);"));
  MUST(tx.commit());
  EXPECT_EQ(count_rows(db_), 1);
  EXPECT_FALSE(tx.commit());
  EXPECT_FALSE(tx.rollback());
}

TEST_F(SqliteTransactionTest, ExplicitRollbackAndMove) {
  auto tx = MUST(Transaction::begin(db_));
  MUST(db_.execute("INSERT INTO t VALUES(1);"));
  Transaction moved = std::move(tx);
  // Ownership went to `moved`, which alone can still end the transaction.
  EXPECT_FALSE(tx.commit());
  MUST(moved.rollback());
  EXPECT_EQ(count_rows(db_), 0);
}

TEST_F(SqliteTransactionTest, NestedBeginIsAnError) {
  auto tx = MUST(Transaction::begin(db_));
  // SQLite does not nest BEGIN; a Savepoint is the way to open an inner scope.
  auto nested = Transaction::begin(db_);
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().code, SQLITE_ERROR);
}

TEST(SqliteTransactionLock, ImmediateTakesTheWriteLockAtOnce) {
  base::testing::TempDir dir;
  auto first = MUST(Connection::open(dir.file("db")));
  auto second = MUST(Connection::open(dir.file("db")));
  MUST(first.execute("CREATE TABLE t(v INTEGER);"));
  {
    auto tx = MUST(Transaction::begin(first));
    // The first transaction has written nothing yet, so this refusal shows that begin without a
    // kind takes the write lock itself.
    auto other = Transaction::begin(second);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().code, SQLITE_BUSY);
  }
  // The first transaction was rolled back at the end of its scope, which freed the lock.
  MUST(Transaction::begin(second));
}

}  // namespace
