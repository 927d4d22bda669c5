#include "sqlite/read_snapshot.h"

#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>

#include <array>
#include <filesystem>
#include <fstream>

#include "base/testing/temp_dir.h"

namespace {

using sqlite::Connection;
using sqlite::ReadSnapshot;

Connection keyed(const std::string& path) {
  auto db = MUST(Connection::open(path));
  std::array<uint8_t, 32> key;
  key.fill(0x42);
  MUST(db.set_key(base::Secret<32>(key)));
  return db;
}

int64_t tail_of_row(Connection& db) {
  auto statement = MUST(db.prepare("SELECT tail FROM t WHERE id = 1;"));
  EXPECT_TRUE(MUST(statement.step()));
  return statement.column_int64(0);
}

// A row too long for its page ends on an overflow page, the file's last in a new file. With one
// byte of that page changed the cipher refuses it, yet the row's last column reads as 0 and no
// statement fails: only the snapshot's end tells.
TEST(SqliteReadSnapshot, AnOverflowPageThatFailsItsCheckFailsTheSnapshot) {
  base::testing::TempDir dir;
  const std::string path = dir.file("t.db");
  {
    auto db = keyed(path);
    MUST(
        db.execute("CREATE TABLE t(id INTEGER PRIMARY KEY, body BLOB, tail INTEGER);"
                   "INSERT INTO t VALUES(1, randomblob(3000), 77);"));
  }
  {
    auto db = keyed(path);
    auto sound = MUST(ReadSnapshot::begin(db));
    EXPECT_EQ(tail_of_row(db), 77);
    EXPECT_TRUE(sound.commit());
  }
  const auto size = std::filesystem::file_size(path);
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(std::streamoff(size - 512));
    const char byte = char(file.get() ^ 0x01);
    file.seekp(std::streamoff(size - 512));
    file.put(byte);
  }
  auto db = keyed(path);
  auto damaged = MUST(ReadSnapshot::begin(db));
  EXPECT_EQ(tail_of_row(db), 0);
  auto ended = damaged.commit();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().code, SQLITE_CORRUPT);
  // The same read as a statement of its own leaves no trace at all.
  EXPECT_EQ(tail_of_row(db), 0);
}

}  // namespace
