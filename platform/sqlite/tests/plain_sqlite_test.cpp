// Linked against plain SQLite instead of SQLCipher: every open must be refused.
#include <gtest/gtest.h>

#include "sqlite/connection.h"
#include "test_dir.h"

namespace {

TEST(PlainSqlite, OpenIsRefused) {
  sqlite_test::TestDir dir;
  for (const std::string& path : {std::string(":memory:"), dir.file("db")}) {
    auto db = sqlite::Connection::open(path);
    ASSERT_FALSE(db) << path;
    EXPECT_NE(db.error().message.find("not SQLCipher"), std::string::npos);
  }
}

}  // namespace
