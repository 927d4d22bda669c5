// Linked against plain SQLite instead of SQLCipher: every open must be refused.
#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "sqlite/connection.h"

namespace {

TEST(PlainSqlite, OpenIsRefused) {
  base::testing::TempDir dir;
  for (const std::string& path : {std::string(":memory:"), dir.file("db")}) {
    auto db = sqlite::Connection::open(path);
    ASSERT_FALSE(db) << path;
    EXPECT_NE(db.error().message.find("not SQLCipher"), std::string::npos);
  }
}

}  // namespace
