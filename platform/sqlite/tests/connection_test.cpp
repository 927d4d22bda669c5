/*
 * Exercises Connection against real SQLCipher databases, in memory or in a temporary directory.
 * The key tests write a file through one connection, close it and reopen it with the right key, a
 * wrong one or none. The others cover the open modes, the SQLite codes and messages carried by
 * errors, the limit of one statement per prepare, waiting on a lock, change counts and moves.
 * Several tests open a second connection to the same path, since keys and locks only show their
 * effect there.
 */
#include "sqlite/connection.h"

#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/testing/temp_dir.h"

namespace {

using sqlite::Access;
using sqlite::Connection;
using base::testing::TempDir;

// A key of 32 equal bytes, so that different fill values give different keys.
base::Secret<32> key_of(uint8_t fill) {
  std::array<uint8_t, 32> raw;
  raw.fill(fill);
  return base::Secret<32>(raw);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes one marker row into a keyed file and closes it.
void write_marker(const std::string& path, const base::Secret<32>& key) {
  auto db = MUST(Connection::open(path));
  MUST(db.set_key(key));
  MUST(db.execute("CREATE TABLE t(v TEXT); INSERT INTO t VALUES('plain-marker-text');"));
}

TEST(SqliteConnection, OpensOnSqlcipher) {
  auto db = MUST(Connection::open(":memory:"));
  EXPECT_FALSE(MUST(db.cipher_version()).empty());
}

TEST(SqliteConnection, KeyedFileKeepsDataAndHidesIt) {
  TempDir dir;
  auto path = dir.file("db");
  write_marker(path, key_of(7));

  EXPECT_EQ(read_file(path).find("plain-marker-text"), std::string::npos);
  // An unencrypted SQLite file begins with this text, so its absence shows that the header is
  // encrypted too.
  EXPECT_EQ(read_file(path).find("SQLite format 3"), std::string::npos);

  auto db = MUST(Connection::open(path, Access::ReadWrite));
  MUST(db.set_key(key_of(7)));
  // Setting a key does not test it; the first read of the file does.
  MUST(db.check_readable());
  auto statement = MUST(db.prepare("SELECT v FROM t;"));
  ASSERT_TRUE(MUST(statement.step()));
  EXPECT_EQ(statement.column_text(0), "plain-marker-text");
}

TEST(SqliteConnection, WrongOrMissingKeyIsRefused) {
  TempDir dir;
  auto path = dir.file("db");
  write_marker(path, key_of(7));
  {
    auto db = MUST(Connection::open(path));
    // The wrong key is accepted here and fails only in check_readable(), because SQLCipher derives
    // and applies the key when it first reads a page.
    MUST(db.set_key(key_of(8)));
    auto checked = db.check_readable();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().code, SQLITE_NOTADB);
  }
  {
    auto db = MUST(Connection::open(path));
    auto checked = db.check_readable();
    ASSERT_FALSE(checked);
    // Without a key the encrypted first page does not look like a database header, hence the same
    // code as for a wrong key.
    EXPECT_EQ(checked.error().code, SQLITE_NOTADB);
  }
}

TEST(SqliteConnection, KeyMatchesTheSqlRawKeyForm) {
  TempDir dir;
  auto path = dir.file("db");
  {
    auto db = MUST(Connection::open(path));
    // In the raw form x'...' the 64 hex digits are the key itself, with no passphrase derivation.
    // Sixty-four times 'a' is 32 bytes of 0xaa, which is what key_of(0xaa) builds below.
    MUST(db.execute("PRAGMA key = \"x'" + std::string(64, 'a') + "'\";"));
    MUST(db.execute("CREATE TABLE t(v TEXT); INSERT INTO t VALUES('by-pragma');"));
  }
  auto db = MUST(Connection::open(path));
  MUST(db.set_key(key_of(0xaa)));
  auto statement = MUST(db.prepare("SELECT v FROM t;"));
  ASSERT_TRUE(MUST(statement.step()));
  EXPECT_EQ(statement.column_text(0), "by-pragma");
}

TEST(SqliteConnection, OpenOptionsTakeUriNames) {
  TempDir dir;
  auto path = dir.file("db");
  // Without the option the name is a path under a directory "file:", which does not exist.
  EXPECT_FALSE(Connection::open("file:" + path + "?mode=rwc", Access::ReadWriteCreate));
  // With URI names on, the part after '?' is read as options, and mode=rwc creates the file at the
  // plain path.
  auto uri = MUST(Connection::open("file:" + path + "?mode=rwc",
                                   sqlite::OpenOptions{.uri_names = true, .no_mutex = true}));
  MUST(uri.execute("CREATE TABLE t(v INTEGER);"));
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(SqliteConnection, OpenErrorsCarryTheCode) {
  TempDir dir;
  // ReadWrite does not create a file, so a path that is not there cannot be opened.
  auto missing = Connection::open(dir.file("missing"), Access::ReadWrite);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, SQLITE_CANTOPEN);

  write_marker(dir.file("ro"), key_of(1));
  auto db = MUST(Connection::open(dir.file("ro"), Access::ReadOnly));
  // The key must be right here too, or the insert would fail as SQLITE_NOTADB before the read-only
  // check is reached.
  MUST(db.set_key(key_of(1)));
  auto write = db.execute("INSERT INTO t VALUES('x');");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().code, SQLITE_READONLY);
}

TEST(SqliteConnection, ExecuteAndPrepareReportErrors) {
  auto db = MUST(Connection::open(":memory:"));
  auto bad = db.execute("CREATE TABLE;");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, SQLITE_ERROR);
  EXPECT_NE(bad.error().message.find("syntax error"), std::string::npos);
  // SQLITE_ERROR has the value 1, which display() puts in front of the message.
  EXPECT_NE(sqlite::display(bad.error()).find("sqlite error 1: "), std::string::npos);

  auto missing_table = db.prepare("SELECT * FROM nowhere;");
  ASSERT_FALSE(missing_table);
  EXPECT_NE(missing_table.error().message.find("no such table"), std::string::npos);
}

TEST(SqliteConnection, PrepareTakesExactlyOneStatement) {
  auto db = MUST(Connection::open(":memory:"));
  MUST(db.execute("CREATE TABLE t(v INTEGER);"));
  // Whitespace, comments and stray semicolons may follow the one statement. More SQL after it is
  // refused, even when it is not valid, and so is text holding no statement.
  struct Case {
    const char* sql;
    bool accepted;
  } cases[] = {
      {"SELECT 1", true},
      {"SELECT 1;", true},
      {"SELECT 1;  \n ;", true},
      {"SELECT 1; -- a comment", true},
      {"SELECT 1; /* a comment */", true},
      {"SELECT 1; DELETE FROM t;", false},
      {"SELECT 1; nonsense", false},
      {"", false},
      {"  ; -- nothing", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(db.prepare(c.sql).has_value(), c.accepted) << c.sql;
  }
}

TEST(SqliteConnection, BusyTimeoutWaitsForTheLock) {
  TempDir dir;
  auto path = dir.file("db");
  auto first = MUST(Connection::open(path));
  auto second = MUST(Connection::open(path));
  // The open immediate transaction holds the write lock until the COMMIT near the end of the test.
  MUST(first.execute("CREATE TABLE t(v INTEGER); BEGIN IMMEDIATE; INSERT INTO t VALUES(1);"));

  // Zero turns waiting off, so the attempt fails at once.
  MUST(second.set_busy_timeout(std::chrono::milliseconds(0)));
  auto refused = second.execute("BEGIN IMMEDIATE;");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, SQLITE_BUSY);

  MUST(second.set_busy_timeout(std::chrono::milliseconds(150)));
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(second.execute("BEGIN IMMEDIATE;"));
  // The bound is 10 ms below the timeout, leaving room for a wait that ends slightly early.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(140));

  MUST(first.execute("COMMIT;"));
  // The same BEGIN IMMEDIATE now succeeds, so the earlier refusals came from the lock alone.
  MUST(second.execute("BEGIN IMMEDIATE; INSERT INTO t VALUES(2); COMMIT;"));
}

TEST(SqliteConnection, CountsChangesAndRowIds) {
  auto db = MUST(Connection::open(":memory:"));
  MUST(db.execute("CREATE TABLE t(v INTEGER); INSERT INTO t VALUES(1),(2),(3);"));
  // Only the latest INSERT, UPDATE or DELETE is counted: three rows here, then two for the rows
  // with v above 1.
  EXPECT_EQ(db.changes(), 3);
  EXPECT_EQ(db.last_insert_rowid(), 3);
  MUST(db.execute("DELETE FROM t WHERE v > 1;"));
  EXPECT_EQ(db.changes(), 2);
}

TEST(SqliteConnection, MovedFromConnectionOwnsNothing) {
  auto a = MUST(Connection::open(":memory:"));
  MUST(a.execute("CREATE TABLE t(v INTEGER);"));
  Connection b = std::move(a);
  EXPECT_EQ(a.handle(), nullptr);
  // An in-memory database lives only as long as its connection, so finding the table shows that
  // the handle itself was moved.
  MUST(b.execute("INSERT INTO t VALUES(1);"));
}

}  // namespace
