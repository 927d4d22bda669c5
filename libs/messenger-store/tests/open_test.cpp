#include <gtest/gtest.h>

#include "base/encoding.h"
#include "fixtures.h"
#include "messenger_store/encrypted_db.h"
#include "messenger_store/kv.h"
#include "support.h"

namespace {

using messenger_store::EncryptedDb;
using messenger_store::StoreError;
using namespace store_test;

TEST(StoreOpen, NewFileGetsTheWholeSchemaAndTheConnectionSettings) {
  TempDir dir;
  auto path = dir.file("messenger.db");
  auto db = open_store(path);
  EXPECT_EQ(user_version(db.connection()), messenger_store::kSchemaVersion);
  EXPECT_EQ(schema_objects(db.connection()), current_schema_objects());
  EXPECT_EQ(texts(db, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  EXPECT_EQ(scalar(db, "PRAGMA secure_delete"), 1);
  EXPECT_EQ(scalar(db, "PRAGMA synchronous"), 2);  // FULL
  EXPECT_EQ(db.path(), path);
  EXPECT_EQ(file_bytes(path).find("SQLite format 3"), std::string::npos);
}

TEST(StoreOpen, ReopeningKeepsDataAndRunsNoStep) {
  TempDir dir;
  auto path = dir.file("messenger.db");
  {
    auto db = open_store(path);
    MUST(messenger_store::put_blob(db, "k", base::to_bytes("v")));
  }
  {
    // A version-8 file missing a step-6 table and the per-open index: only the index returns.
    auto raw = raw_open(path);
    MUST(raw.execute("DROP TABLE groups; DROP INDEX idx_chat_messages_chat_created;"));
  }
  auto db = open_store(path);
  auto objects = schema_objects(db.connection());
  EXPECT_TRUE(objects.contains("index idx_chat_messages_chat_created"));
  EXPECT_FALSE(objects.contains("table groups"));
  EXPECT_EQ(messenger_store::get_blob(db, "k"), base::to_bytes("v"));
}

TEST(StoreOpen, KeyIsTheRawSqlcipherKey) {
  TempDir dir;
  auto path = dir.file("messenger.db");
  { auto db = open_store(path); }
  // The same bytes in SQLCipher's SQL raw-key form read the file: no derivation, no salt.
  auto raw = MUST(sqlite::Connection::open(path));
  MUST(raw.execute("PRAGMA key = \"x'" + base::to_hex(key_of(kKeyFill).view()) + "'\""));
  EXPECT_EQ(user_version(raw), messenger_store::kSchemaVersion);
}

TEST(StoreOpen, UnreadableFilesAreWrongKeyOrCorruptAndStayUnchanged) {
  struct Case {
    const char* name;
    void (*make)(const std::filesystem::path&);
  } cases[] = {
      {"other key",
       [](const std::filesystem::path& path) {
         auto raw = raw_open(path, 0x01);
         MUST(raw.execute("CREATE TABLE t(v); INSERT INTO t VALUES(1);"));
       }},
      {"plain SQLite file",
       [](const std::filesystem::path& path) {
         auto raw = MUST(sqlite::Connection::open(path));
         MUST(raw.execute("CREATE TABLE t(v); INSERT INTO t VALUES(1);"));
       }},
      {"not a database",
       [](const std::filesystem::path& path) {
         std::ofstream(path, std::ios::binary) << std::string(4096, '\x17');
       }},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto path = dir.file("messenger.db");
    c.make(path);
    std::string before = file_bytes(path);
    auto db = EncryptedDb::open(path, key_of(kKeyFill));
    ASSERT_FALSE(db) << c.name;
    EXPECT_EQ(db.error().kind, StoreError::Kind::WrongKeyOrCorrupt) << c.name;
    EXPECT_EQ(file_bytes(path), before) << c.name;
  }
}

// A first read that fails for a reason of the disk or of another program's lock says nothing
// of the key: it is the database's own error, not a wrong key, so the person is not sent to
// type a right password again.
TEST(StoreOpen, AFirstReadTheDiskOrALockRefusesIsNoWrongKey) {
  TempDir dir;
  auto path = dir.file("messenger.db");
  { auto db = open_store(path); }
  auto holder = MUST(sqlite::Connection::open(path));
  MUST(holder.execute("PRAGMA key = \"x'" + base::to_hex(key_of(kKeyFill).view()) + "'\""));
  MUST(holder.execute("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;"));
  auto locked = EncryptedDb::open(path, key_of(kKeyFill));
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().kind, StoreError::Kind::Db) << messenger_store::display(locked.error());
  MUST(holder.execute("COMMIT"));
}

// A profile's existing database only: a missing or empty file is Missing and nothing is made
// in its place; the file that creation made opens.
TEST(StoreOpen, OpeningAnExistingFileCreatesNothing) {
  TempDir dir;
  auto path = dir.file("messenger.db");
  auto missing = EncryptedDb::open_existing(path, key_of(kKeyFill));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, StoreError::Kind::Missing);
  EXPECT_FALSE(std::filesystem::exists(path));
  std::ofstream(path).flush();
  auto empty = EncryptedDb::open_existing(path, key_of(kKeyFill));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind, StoreError::Kind::Missing);
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  std::filesystem::remove(path);
  { auto created = open_store(path); }
  EXPECT_TRUE(EncryptedDb::open_existing(path, key_of(kKeyFill)));
}

// A file cut to half its length is told apart from a wrong key: the key still opens its first
// page, so it is reported as damaged; another key on the same cut file is still a wrong key.
TEST(StoreOpen, AFileCutShortIsDamagedNotAWrongKey) {
  TempDir dir;
  auto path = dir.file("messenger.db");
  {
    auto db = open_store(path);
    MUST(db.connection().execute("CREATE TABLE filler(v BLOB)"));
    for (int i = 0; i < 64; ++i)
      MUST(db.connection().execute("INSERT INTO filler VALUES(randomblob(2000))"));
  }
  ASSERT_FALSE(std::filesystem::exists(dir.file("messenger.db-wal")) &&
               std::filesystem::file_size(dir.file("messenger.db-wal")) > 0);
  std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
  auto damaged = EncryptedDb::open(path, key_of(kKeyFill));
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().kind, StoreError::Kind::Damaged);
  auto other = EncryptedDb::open(path, key_of(0x01));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().kind, StoreError::Kind::WrongKeyOrCorrupt);
}

TEST(StoreOpen, NewerSchemaIsRefusedAndLeftAlone) {
  for (const char* journal : {"WAL", "DELETE"}) {
    TempDir dir;
    auto path = dir.file("messenger.db");
    {
      auto raw = raw_open(path);
      MUST(raw.execute(std::string("PRAGMA journal_mode=") + journal + ";"));
      MUST(raw.execute(kSchemaV4));
      MUST(raw.execute("INSERT INTO security_state VALUES('k', x'01'); PRAGMA user_version = " +
                       std::to_string(messenger_store::kSchemaVersion + 1) + ";"));
    }
    std::string before = file_bytes(path);
    auto db = EncryptedDb::open(path, key_of(kKeyFill));
    ASSERT_FALSE(db) << journal;
    EXPECT_EQ(db.error().kind, StoreError::Kind::UnsupportedSchemaVersion) << journal;
    EXPECT_EQ(file_bytes(path), before) << journal;
    auto raw = raw_open(path);
    EXPECT_EQ(user_version(raw), messenger_store::kSchemaVersion + 1) << journal;
    EXPECT_FALSE(schema_objects(raw).contains("table groups")) << journal;
  }
}

TEST(StoreOpen, UnopenablePathsAreDb) {
  TempDir dir;
  for (const std::filesystem::path& path :
       {dir.path() / std::string("bad\0name", 8), dir.path() / "missing-dir" / "messenger.db"}) {
    auto db = EncryptedDb::open(path, key_of(kKeyFill));
    ASSERT_FALSE(db) << path;
    EXPECT_EQ(db.error().kind, StoreError::Kind::Db) << path;
  }
}

TEST(StoreOpen, ProfileDirIsTheParent) {
  TempDir dir;
  {
    auto db = open_store(dir.file("messenger.db"));
    EXPECT_EQ(db.profile_dir(), dir.path());
  }
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.file(""));
  {
    auto db = open_store("messenger.db");
    EXPECT_EQ(db.profile_dir(), std::filesystem::path());
  }
  std::filesystem::current_path(cwd);
}

}  // namespace
