// A connection whose log writes are gathered (sqlite::gathered_log_name) must leave the
// file exactly as SQLite's own writes would: other connections see each commit as soon as it
// returned, whatever the sync mode, and never a page of a transaction that is still open; a
// transaction larger than the page cache, whose pages SQLite writes to the log and reads back
// before it commits, ends as it would without gathering.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <sqlcipher/sqlite3.h>

#include "base/testing/temp_dir.h"
#include "sqlite/connection.h"
#include "sqlite/gathered_log.h"

namespace {

using base::testing::TempDir;
using sqlite::Connection;

struct Case {
  const char* name;
  const char* synchronous;
  bool keyed;
};

class GatheredLogWrites : public ::testing::TestWithParam<Case> {
 protected:
  Connection open(bool gathered) {
    sqlite::OpenOptions options;
    options.uri_names = true;
    auto db = MUST(Connection::open(gathered ? sqlite::gathered_log_name(path_) : path_, options));
    sqlite3_vfs* vfs = nullptr;
    EXPECT_EQ(sqlite3_file_control(db.handle(), "main", SQLITE_FCNTL_VFS_POINTER, &vfs), SQLITE_OK);
    EXPECT_EQ(vfs != nullptr && vfs == sqlite3_vfs_find(nullptr), !gathered);
    if (GetParam().keyed) {
      std::array<uint8_t, 32> raw;
      raw.fill(0x5a);
      MUST(db.set_key(base::Secret<32>(raw)));
    }
    return db;
  }

  // Rows, and the sum of the values' lengths, as `db` sees them.
  static std::pair<int64_t, int64_t> contents(Connection& db) {
    auto statement = MUST(db.prepare("SELECT count(*), coalesce(sum(length(v)), 0) FROM t;"));
    EXPECT_TRUE(MUST(statement.step()));
    return {statement.column_int64(0), statement.column_int64(1)};
  }

  static void insert(Connection& db, int from, int count, int size) {
    auto statement = MUST(db.prepare("INSERT INTO t(k, v) VALUES(?1, ?2);"));
    for (int k = from; k < from + count; ++k) {
      MUST(statement.bind_int64(1, k));
      MUST(statement.bind_text(2, std::string(size_t(size), char('a' + k % 26))));
      MUST(statement.run());
      statement.reset();
    }
  }

  TempDir dir_;
  // The characters a "file:" name escapes, so that the name still opens this file.
  std::string path_ = (dir_.path() / "gathered 100%?#.db").string();
};

TEST_P(GatheredLogWrites, OtherConnectionsSeeEachCommitAtOnceAndNothingBefore) {
  Connection writer = open(true);
  MUST(writer.execute(std::string("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                                  " PRAGMA synchronous=") +
                      GetParam().synchronous + ";"));
  MUST(writer.execute("CREATE TABLE t(k INTEGER PRIMARY KEY, v TEXT);"));
  Connection reader = open(false);

  int64_t rows = 0;
  int64_t bytes = 0;
  for (int round = 0; round < 20; ++round) {
    MUST(writer.execute("BEGIN IMMEDIATE;"));
    insert(writer, round * 50, 50, 700 + round);
    EXPECT_EQ(contents(reader), std::make_pair(rows, bytes)) << "round " << round;
    MUST(writer.execute("COMMIT;"));
    rows += 50;
    bytes += 50 * (700 + round);
    EXPECT_EQ(contents(reader), std::make_pair(rows, bytes)) << "round " << round;
  }
}

TEST_P(GatheredLogWrites, ATransactionLargerThanTheCacheEndsAsWithoutGathering) {
  // The same work on two files, one gathered and one not; each transaction spills pages to the
  // log, reads them back and changes them again before it commits.
  auto run = [&](bool gathered) {
    Connection db = open(gathered);
    MUST(db.execute(std::string("PRAGMA journal_mode=WAL; PRAGMA cache_size=8;"
                                " PRAGMA synchronous=") +
                    GetParam().synchronous + ";"));
    MUST(db.execute("CREATE TABLE t(k INTEGER PRIMARY KEY, v TEXT);"));
    for (int round = 0; round < 3; ++round) {
      MUST(db.execute("BEGIN IMMEDIATE;"));
      insert(db, round * 400, 400, 1500);
      MUST(db.execute("UPDATE t SET v = v || 'x' WHERE k % 3 = 0;"));
      MUST(db.execute("DELETE FROM t WHERE k % 7 = 0;"));
      MUST(db.execute("COMMIT;"));
    }
    MUST(db.execute("PRAGMA wal_checkpoint(TRUNCATE);"));
    return contents(db);
  };
  auto gathered = run(true);
  std::string gathered_path = path_;
  path_ = (dir_.path() / "plain.db").string();
  EXPECT_EQ(gathered, run(false));
  ASSERT_TRUE(std::filesystem::exists(gathered_path));

  path_ = gathered_path;
  Connection reopened = open(false);
  EXPECT_EQ(contents(reopened), gathered);
  auto check = MUST(reopened.prepare("PRAGMA integrity_check;"));
  ASSERT_TRUE(MUST(check.step()));
  EXPECT_EQ(check.column_text(0), "ok");
}

INSTANTIATE_TEST_SUITE_P(SyncModesAndKeys, GatheredLogWrites,
                         ::testing::Values(Case{"off", "OFF", false},
                                           Case{"normal", "NORMAL", false},
                                           Case{"full", "FULL", false},
                                           Case{"full_keyed", "FULL", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
