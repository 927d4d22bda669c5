/*
 * Checks what opening a relay store does to its file and what a store offers once open: meta
 * values, the admin token, the life cap, and the hex and minute helpers. Most file tests create a
 * store inside an inner scope so that it closes, then use inspect to open a plain connection with
 * the same key and look at what was left. The refusal tests take the file's bytes before the
 * attempt and compare them afterwards, so the error kind alone is not enough to pass. In-memory
 * tests that look at files point TMPDIR, which the whole process shares, at a directory of their
 * own and put it back as soon as the opening has answered.
 */
#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "base/testing/temp_dir.h"
#include "messenger_relay_store/conventions.h"
#include "messenger_relay_store/relay_store.h"
#include "store_test_util.h"

namespace {

using messenger_relay_store::RelayMode;
using messenger_relay_store::RelayStore;
using messenger_relay_store::RelayStoreError;
using namespace relay_store_test;

// Points TMPDIR, where in-memory stores keep their private files, at `dir` for its lifetime.
class ScopedTmpdir {
 public:
  // Changes a variable of the whole process, so guards that overlap have to end in reverse order
  // of creation, or an outer value is put back too early.
  explicit ScopedTmpdir(const std::string& dir) {
    // Copied into a string before setenv, since the pointer from getenv may not survive a change
    // of the environment.
    if (const char* old = ::getenv("TMPDIR")) saved_ = old;
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  // A variable that was unset is unset again rather than set to empty, because the two can mean
  // different things to whoever reads TMPDIR.
  ~ScopedTmpdir() {
    if (saved_) {
      ::setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  // A copy would restore TMPDIR a second time, at whatever moment it happened to end.
  ScopedTmpdir(const ScopedTmpdir&) = delete;
  ScopedTmpdir& operator=(const ScopedTmpdir&) = delete;

 private:
  // Holds no value when TMPDIR was not set at construction.
  std::optional<std::string> saved_;
};

// The texts of the first column of a query's rows.
std::set<std::string> names_in(sqlite::Connection& db, std::string_view sql,
                               std::optional<std::string_view> bound = std::nullopt) {
  auto statement = MUST(db.prepare(sql));
  // SQLite numbers parameters from 1 but result columns from 0, hence the 1 here and the 0 in the
  // loop below.
  if (bound) MUST(statement.bind_text(1, *bound));
  std::set<std::string> out;
  while (MUST(statement.step())) out.insert(statement.column_text(0));
  return out;
}

// Leaves out SQLite's own objects, such as the sqlite_autoindex entries it makes for a TEXT
// primary key, so that the index list holds just those the schema names itself. The type goes in
// as the bound ?1.
std::set<std::string> names(sqlite::Connection& db, std::string_view type) {
  return names_in(
      db, "SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%';", type);
}

std::set<std::string> column_names(sqlite::Connection& db, const std::string& table) {
  auto statement = MUST(db.prepare("PRAGMA table_info(" + table + ");"));
  std::set<std::string> out;
  while (MUST(statement.step())) out.insert(statement.column_text(1));
  return out;
}

// Compared for equality with the tables in the file, so a table added to or dropped from the
// schema has to be changed here too.
const std::set<std::string> kTables = {"mailboxes",      "envelopes",         "envelope_acks",
                                       "prekey_bundles", "one_time_prekeys",  "rate_limits",
                                       "blobs",          "device_lists",      "group_relays",
                                       "cloud_backups",  "invites",           "relay_accounting",
                                       "relay_config",   "relay_meta",        "invite_tokens",
                                       "spent_tokens",   "token_issue_quota", "peer_descriptors"};
const std::set<std::string> kIndexes = {"one_time_prekeys_mailbox", "cloud_backups_expiry",
                                        "device_lists_expiry",      "group_relays_expiry",
                                        "envelopes_mailbox_order",  "envelopes_expiry",
                                        "envelope_acks_age",        "blobs_expiry",
                                        "spent_tokens_age"};

TEST(RelayStoreOpen, NewFileHasTheWholeSchema) {
  TempDir dir;
  auto path = dir.file("relay.db");
  {
    auto store = open_file(path, "operator key");
    EXPECT_TRUE(store.at_rest_encrypted());
  }
  // Opened after the store has closed, so the checks below see what reached the file and not the
  // state of a live store.
  auto db = inspect(path, "operator key");
  EXPECT_EQ(names(db, "table"), kTables);
  EXPECT_EQ(names(db, "index"), kIndexes);
  EXPECT_EQ(scalar(db, "PRAGMA user_version;"), messenger_relay_store::kSchemaVersion);
  auto mode = MUST(db.prepare("PRAGMA journal_mode;"));
  ASSERT_TRUE(MUST(mode.step()));
  EXPECT_EQ(mode.column_text(0), "wal");
  // This mode also gives the file pointer-map pages, which DamagedFileIsRefusedUntouched relies
  // on.
  EXPECT_EQ(scalar(db, "PRAGMA auto_vacuum;"), 2);  // incremental
  // The value is a blob, so it is compared through hex(), where the single byte 0x01 reads '01';
  // the comparison itself yields the 1 that scalar returns.
  EXPECT_EQ(scalar(db,
                   "SELECT hex(value) = '01' FROM relay_meta "
                   "WHERE key = 'prekey_owner_activity_v1';"),
            1);
  EXPECT_TRUE(column_names(db, "mailboxes").count("prekey_generation_floor"));
  // The byte counters and every kept total, at 0.
  const std::set<std::string> counters = {
      "stored_bytes",     "stored_blob_bytes", "held_envelopes",    "registered_mailboxes",
      "prekey_bytes",     "held_prekeys",      "device_list_rows",  "device_list_bytes",
      "group_relay_rows", "group_relay_bytes", "cloud_backup_rows", "cloud_backup_bytes"};
  // An exact match of the key set: a counter whose row is missing fails here, even though a sum
  // over absent rows would also come out as 0.
  EXPECT_EQ(names_in(db, "SELECT key FROM relay_accounting;"), counters);
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM relay_accounting WHERE value != 0;"), 0);
  EXPECT_TRUE(column_names(db, "envelopes").count("envelope"));
  // The line above has shown that the table exists, so this absence is about the column and not
  // about an empty answer for a missing table.
  EXPECT_FALSE(column_names(db, "envelopes").count("envelope_json"));
}

TEST(RelayStoreOpen, InMemoryStoreHasTheSchemaAndNoKey) {
  auto store = MUST(RelayStore::open_in_memory(test_limits(), RelayMode::InviteOnly));
  EXPECT_FALSE(store.at_rest_encrypted());
  EXPECT_EQ(store.mode(), RelayMode::InviteOnly);
  EXPECT_EQ(MUST(store.get_meta("prekey_owner_activity_v1")), base::Bytes{0x01});
  auto counters = MUST(store.accounting());
  EXPECT_EQ(counters.stored_bytes, 0);
  EXPECT_EQ(counters.stored_blob_bytes, 0);
}

// The in-memory store lives in a private WAL file under TMPDIR: owner-only while open, shared
// with its read connections, shared with no other store, and gone with its "-wal" and "-shm"
// files once the store closes; a directory that cannot take the file is an error value.
TEST(RelayStoreOpen, InMemoryStoresArePrivateFilesRemovedAtClose) {
  TempDir dir;
  std::string root = dir.file("");
  // Built in place because the guard cannot be copied. The optional lets the test point TMPDIR
  // elsewhere and restore it before the scope ends.
  std::optional<ScopedTmpdir> tmpdir(std::in_place, root);
  {
    auto first = MUST(RelayStore::open_in_memory(test_limits(), RelayMode::Public));
    auto second = MUST(RelayStore::open_in_memory(test_limits(), RelayMode::Public));
    // 256 KiB is more than SQLite's largest page of 64 KiB, so the value has to span several pages
    // that the read connection must find as well.
    base::Bytes big(256 * 1024, 0x5a);
    MUST(first.put_meta("k", big));
    EXPECT_EQ(MUST(first.get_meta("k")), big);
    EXPECT_EQ(MUST(second.get_meta("k")), std::nullopt);
    auto reader = MUST(first.open_reader());
    EXPECT_EQ(MUST(reader.get_meta("k")), big);
    // A read connection answers a write with an error value; it neither performs it nor throws.
    EXPECT_FALSE(reader.put_meta("k", base::Bytes{1}).has_value());
    // Runs while both stores and the reader are open, so companion files present at that moment
    // are checked along with the main ones. The mask keeps the nine permission bits, and the
    // expected value is 0600.
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
      auto perms = std::filesystem::status(entry.path()).permissions();
      EXPECT_EQ(perms & std::filesystem::perms::all,
                std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
          << entry.path();
    }
  }
  // The reader and both stores ended at the brace above, in reverse order of creation, so the last
  // connection to each file is gone by now.
  EXPECT_TRUE(std::filesystem::is_empty(root));
  // emplace destroys the old guard first, which restores the original TMPDIR, and then builds the
  // new one. The new guard therefore saves the original value and not root.
  tmpdir.emplace(dir.file("missing"));
  auto refused = RelayStore::open_in_memory(test_limits(), RelayMode::Public);
  tmpdir.reset();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, RelayStoreError::Kind::Db);
  EXPECT_TRUE(std::filesystem::is_empty(root));
}

// A process killed with its in-memory store open cannot remove the store's files; the next
// in-memory store opened in that directory does, and leaves the files of live processes and
// every other name alone.
TEST(RelayStoreOpen, InMemoryStoreRemovesFilesOfEndedProcesses) {
  TempDir dir;
  // Yields a process id that is known to have ended. The child leaves through _exit, so it runs
  // none of the parent's exit handlers and flushes no copied output buffers.
  pid_t ended = ::fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) ::_exit(0);
  // Reaping matters: until the parent has waited, the ended child remains as a zombie and its id
  // still counts as existing.
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  // Names are appended to root directly below, so this path has to end in a separator.
  std::string root = dir.file("");
  std::string abandoned = "tavrin-relay-" + std::to_string(ended) + "-a1b2c3";
  std::string live = "tavrin-relay-" + std::to_string(::getpid()) + "-d4e5f6";
  // Names that must survive: two that carry the id of this running process, one with the prefix
  // but no process id, and one unrelated file.
  std::vector<std::string> kept = {live, live + "-wal", "tavrin-relay-x7Yz9Q", "notes.txt"};
  for (const auto& name : kept) std::ofstream(root + name) << "x";
  for (const char* suffix : {"", "-wal", "-shm"}) std::ofstream(root + abandoned + suffix) << "x";

  std::optional<ScopedTmpdir> tmpdir(std::in_place, root);
  auto store = RelayStore::open_in_memory(test_limits(), RelayMode::Public);
  // The store stays open past this point, so its own file is still there to be counted below.
  tmpdir.reset();
  ASSERT_TRUE(store.has_value());
  std::set<std::string> present;
  for (const auto& entry : std::filesystem::directory_iterator(root)) {
    present.insert(entry.path().filename().string());
  }
  for (const auto& name : kept) EXPECT_TRUE(present.contains(name)) << name;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    EXPECT_FALSE(present.contains(abandoned + suffix)) << abandoned + suffix;
  }
  // Cutting the six-character ending leaves the prefix with this process's id, for example
  // tavrin-relay-4321- for process 4321. Names that start with the whole of live are the two
  // planted above, so what remains belongs to the new store. At least one is asked for, since
  // companion files may be counted too.
  auto own = std::ranges::count_if(present, [&](const std::string& name) {
    return name.starts_with(live.substr(0, live.size() - 6)) && !name.starts_with(live);
  });
  EXPECT_GE(own, 1) << "the new store's file is named after this process";
}

TEST(RelayStoreOpen, FileAndCompanionsAreOwnerOnly) {
  TempDir dir;
  auto path = dir.file("relay.db");
  // With no mask the files get exactly the mode they are created with, so an owner-only result
  // cannot come from the environment. The mask belongs to the process and is put back before the
  // first assertion that can leave the test.
  mode_t old_mask = ::umask(0);
  auto store = open_file(path, "operator key");
  // A write makes sure that the log and its shared-memory file exist; the store stays open because
  // closing the last connection would remove them.
  MUST(store.put_meta("k", base::as_bytes("v")));
  ::umask(old_mask);
  for (const auto& file : {path, path + "-wal", path + "-shm"}) {
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0) << file;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
  }
}

TEST(RelayStoreOpen, KeysMustMatch) {
  struct Case {
    const char* name;
    // No value means that no key is given, while an empty string is a key of length zero. The
    // cases show that both create and open a clear-text file.
    std::optional<std::string_view> created_with;
    std::optional<std::string_view> opened_with;
    bool opens;
  } cases[] = {
      {"same key", "key one", "key one", true},
      {"other key", "key one", "key two", false},
      {"no key for an encrypted file", "key one", std::nullopt, false},
      {"empty key for an encrypted file", "key one", "", false},
      {"key for a clear file", std::nullopt, "key one", false},
      {"empty key is no key", "", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto path = dir.file("relay.db");
    // The returned store is a temporary and closes at the end of this statement, before the file
    // is opened again.
    open_file(path, c.created_with);
    std::optional<base::ByteView> material;
    if (c.opened_with) material = key_text(*c.opened_with);
    auto reopened = RelayStore::open(path, test_limits(), RelayMode::Public, material);
    ASSERT_EQ(reopened.has_value(), c.opens);
    if (!c.opens) {
      EXPECT_EQ(reopened.error().kind, RelayStoreError::Kind::Db);
      // A page that does not decrypt looks like no database at all, so a wrong key, a missing key
      // and a key for a clear file share this code.
      EXPECT_EQ(reopened.error().db.code, SQLITE_NOTADB);
    }
  }
}

TEST(RelayStoreOpen, OnlyAnUnkeyedFileIsClearText) {
  TempDir dir;
  for (auto [name, key, encrypted] : {std::tuple{"keyed", "k", true}, {"clear", "", false}}) {
    SCOPED_TRACE(name);
    auto path = dir.file(name);
    {
      auto store = open_file(path, key);
      EXPECT_EQ(store.at_rest_encrypted(), encrypted);
      MUST(store.put_meta("relay_identity_v1", base::as_bytes("visible-secret-marker")));
    }
    // Read after the store has closed, when the log has been folded into the main file; earlier,
    // the marker could still be in the log alone.
    auto bytes = read_file(path);
    // Both sides are booleans: the text must be missing from the keyed file and present in the
    // clear one. The clear case also shows that the search would find the marker if it were there.
    EXPECT_EQ(bytes.find("SQLite format 3") == std::string::npos, encrypted);
    EXPECT_EQ(bytes.find("visible-secret-marker") == std::string::npos, encrypted);
  }
}

TEST(RelayStoreOpen, ReopenKeepsData) {
  TempDir dir;
  auto path = dir.file("relay.db");
  {
    auto store = open_file(path, "k");
    MUST(store.put_meta("relay_identity_v1", base::Bytes{1, 2, 3}));
    MUST(store.add_invite_token("invite", 600));
    MUST(store.bump("accepted_envelopes", 4));
  }
  auto store = open_file(path, "k");
  EXPECT_EQ(MUST(store.get_meta("relay_identity_v1")), (base::Bytes{1, 2, 3}));
  EXPECT_TRUE(MUST(store.has_invite("invite")));
  EXPECT_EQ(MUST(store.accounting()).accepted_envelopes, 4);
}

// Every schema object, every row and the version, as text.
std::string dump(sqlite::Connection& db) {
  std::string out = "version " + std::to_string(scalar(db, "PRAGMA user_version;")) + "\n";
  // Automatic indexes have a NULL sql, which becomes empty text. The fixed order makes two dumps
  // of the same database equal as strings.
  auto objects = MUST(
      db.prepare("SELECT type, name, ifnull(sql, '') FROM sqlite_master ORDER BY type, name;"));
  std::vector<std::string> tables;
  while (MUST(objects.step())) {
    out += objects.column_text(2) + "\n";
    if (objects.column_text(0) == "table") tables.push_back(objects.column_text(1));
  }
  // The table names were collected first, so their rows can be read in a second pass. Ordering by
  // rowid makes a row that was deleted and inserted again elsewhere show up as a difference.
  for (const auto& table : tables) {
    auto rows = MUST(db.prepare("SELECT * FROM " + table + " ORDER BY rowid;"));
    while (MUST(rows.step())) {
      out += table + ":";
      for (int i = 0; i < rows.column_count(); ++i) {
        // Hex keeps zero bytes and other unprintable content visible in the comparison.
        out += " " + base::to_hex(rows.column_blob(i));
      }
      out += "\n";
    }
  }
  return out;
}

TEST(RelayStoreOpen, SecondOpeningChangesNothing) {
  TempDir dir;
  auto path = dir.file("relay.db");
  {
    auto store = open_file(path, "k");
    MUST(store.put_meta("relay_announcement_v1", base::Bytes{9}));
    MUST(store.add_invite_token("t", 60));
  }
  // Declared outside the scope so that the text outlives the connection, which has to be closed
  // before the store opens the file again.
  std::string before;
  {
    auto db = inspect(path, "k");
    before = dump(db);
  }
  // Opens and closes at once. Seeding the counters again or rewriting a meta value with other
  // content would change the dump.
  open_file(path, "k");
  auto db = inspect(path, "k");
  EXPECT_EQ(dump(db), before);
}

TEST(RelayStoreOpen, NewerFileIsRefusedUntouched) {
  TempDir dir;
  auto path = dir.file("relay.db");
  {
    // The plain connection creates the file itself, so its schema is not one the store made. Its
    // mailboxes table shares just the name and id with a real one.
    auto db = inspect(path, "k");
    MUST(
        db.execute("CREATE TABLE mailboxes(id TEXT PRIMARY KEY, future_column BLOB);"
                   "INSERT INTO mailboxes VALUES('m', x'00');"
                   "PRAGMA user_version = " +
                   std::to_string(messenger_relay_store::kSchemaVersion + 1) + ";"));
  }
  // Taken once the connection has closed, so the bytes are final.
  auto before = read_file(path);
  auto refused = RelayStore::open(path, test_limits(), RelayMode::Public, key_text("k"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, RelayStoreError::Kind::SchemaTooNew);
  EXPECT_EQ(refused.error().found, messenger_relay_store::kSchemaVersion + 1);
  EXPECT_EQ(refused.error().supported, messenger_relay_store::kSchemaVersion);
  EXPECT_EQ(display(refused.error()),
            "relay database schema " + std::to_string(messenger_relay_store::kSchemaVersion + 1) +
                " is newer than this build supports (" +
                std::to_string(messenger_relay_store::kSchemaVersion) + ")");
  EXPECT_EQ(read_file(path), before);
  // A refused opening must not leave a write-ahead log beside the file either.
  EXPECT_FALSE(std::filesystem::exists(path + "-wal"));

  auto db = inspect(path, "k");
  EXPECT_EQ(scalar(db, "PRAGMA user_version;"), messenger_relay_store::kSchemaVersion + 1);
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM sqlite_master;"), 2);  // the table, its key index
}

using base::testing::flip_byte;

// One byte flipped on a page that opening itself would not read (the first pointer-map page,
// read only when pages are allocated) or on a table's first page: the file is refused, as it
// stands, and nothing of it is changed.
TEST(RelayStoreOpen, DamagedFileIsRefusedUntouched) {
  struct Case {
    const char* what;
    std::optional<std::string_view> key;
    // Pages count from 1. In an auto-vacuum file page 2 is the first pointer-map page, so page 3
    // is the first that can hold a table.
    uint64_t page;
  } cases[] = {{"encrypted, pointer map", "k", 2},
               {"encrypted, table page", "k", 3},
               {"clear text, pointer map", std::nullopt, 2}};
  for (const auto& c : cases) {
    TempDir dir;
    auto path = dir.file("relay.db");
    int64_t page_size = 0;
    {
      auto store = open_file(path, c.key);
      // Fifty values of 900 bytes make about 45 kB, so the file grows well past the pages damaged
      // below.
      for (int i = 0; i < 50; ++i) {
        MUST(store.put_meta("entry-" + std::to_string(i), base::Bytes(900, uint8_t(i))));
      }
      auto db = inspect(path, c.key);
      page_size = scalar(db, "PRAGMA page_size;");
    }
    // Pages still in a log would be read in place of those in the main file, and the flipped byte
    // would go unseen.
    ASSERT_FALSE(std::filesystem::exists(path + "-wal")) << c.what;
    // Page n starts at page size times (n - 1). With 4096-byte pages, page 3 starts at 8192 and
    // the byte flipped is the one at offset 8202.
    flip_byte(path, uint64_t(page_size) * (c.page - 1) + 10);
    auto before = read_file(path);
    std::optional<base::ByteView> key;
    if (c.key) key = key_text(*c.key);
    auto refused = RelayStore::open(path, test_limits(), RelayMode::Public, key);
    ASSERT_FALSE(refused) << c.what;
    EXPECT_EQ(refused.error().kind, RelayStoreError::Kind::Damaged) << c.what;
    // Finding the text at position 0 means that the message starts with it; the detail in the
    // brackets is left open.
    EXPECT_EQ(display(refused.error()).rfind("relay database is damaged (", 0), 0u)
        << display(refused.error());
    EXPECT_EQ(read_file(path), before) << c.what;
  }
}

// A page that fails its check later, while serving, is told apart from a fault of the relay:
// the read answers StoreDamaged, which the relay answers 503 "store damaged".
TEST(RelayStoreOpen, DamageMetWhileServingIsStoreDamaged) {
  TempDir dir;
  auto path = dir.file("relay.db");
  // The temporary store closes here, which moves the value from the log into the main file, where
  // the damage is done.
  MUST(open_file(path, "k").put_meta("big", base::Bytes(1 << 20, 7)));
  // Opened before the damage, since an opening checks the file and would refuse it as Damaged.
  auto store = open_file(path, "k");
  // The middle of the file is the value's chain of overflow pages, which the reopened store has
  // not written again.
  flip_byte(path, std::filesystem::file_size(path) / 2);
  auto reader = MUST(store.open_reader());
  auto read = reader.get_meta("big");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), messenger_relay_store::RelayError::StoreDamaged);
  // The damage is logged once, not once per request that meets it.
  ::testing::internal::CaptureStderr();
  auto again = reader.get_meta("big");
  // Capture began after the first failing read, so the one expected log line is not in it.
  // Fetching the text also ends the capture, and so comes before an assertion that may leave the
  // test.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), messenger_relay_store::RelayError::StoreDamaged);
}

// Development relays may open a clear-text file, but never one that another program made: the
// relay would add its tables beside the foreign ones and keep its secret keys there.
TEST(RelayStoreOpen, ForeignClearTextFileIsNotAdopted) {
  TempDir dir;
  auto path = dir.file("photos.db");
  {
    // One table has a name that the relay uses as well, so a familiar name among foreign tables
    // must not be enough for the file to be adopted.
    auto db = inspect(path, std::nullopt);
    MUST(
        db.execute("CREATE TABLE photos(id INTEGER PRIMARY KEY, data BLOB);"
                   "CREATE TABLE relay_meta(key TEXT PRIMARY KEY, value BLOB NOT NULL);"
                   "INSERT INTO photos VALUES(1, x'00');"));
  }
  auto before = read_file(path);
  auto refused = RelayStore::open(path, test_limits(), RelayMode::Public, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, RelayStoreError::Kind::NotRelayStore);
  EXPECT_EQ(display(refused.error()),
            "the file is not a relay database: it holds tables of another program (photos); the "
            "file was left unchanged");
  EXPECT_EQ(read_file(path), before);
  auto db = inspect(path, std::nullopt);
  // Still the two tables created above: the refusal came before any schema was added.
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table';"), 2);
}

TEST(RelayStoreOpen, MessageLifeIsCappedAtFourteenDays) {
  // The cap is 14 * 86400 = 1209600 seconds. The cases take the cap itself, one second more, and
  // the largest value, which would turn negative if it were converted to a signed type before the
  // comparison. Zero is kept as zero and not replaced by a default.
  struct Case {
    uint64_t given, kept;
  } cases[] = {{0, 0}, {1209600, 1209600}, {1209601, 1209600}, {UINT64_MAX, 1209600}};
  for (const auto& c : cases) {
    auto limits = test_limits();
    limits.message_ttl_secs = c.given;
    auto store = MUST(RelayStore::open_in_memory(limits, RelayMode::Public));
    EXPECT_EQ(store.limits().message_ttl_secs, c.kept) << c.given;
    // Lowering the message life leaves the other limits as given; 3600 comes from test_limits.
    EXPECT_EQ(store.limits().rate_limit_window_secs, 3600u);
  }
}

TEST(RelayStoreMeta, GetAndPut) {
  auto store = MUST(RelayStore::open_in_memory(test_limits(), RelayMode::Public));
  // A key that was never written answers no value, which is not the same as the empty value stored
  // under onion_secret_v1 below.
  EXPECT_EQ(MUST(store.get_meta("tls_key_v1")), std::nullopt);
  MUST(store.put_meta("tls_key_v1", base::Bytes{1, 2}));
  MUST(store.put_meta("onion_secret_v1", base::Bytes{}));
  EXPECT_EQ(MUST(store.get_meta("tls_key_v1")), (base::Bytes{1, 2}));
  MUST(store.put_meta("tls_key_v1", base::Bytes{3}));
  // Braces list the bytes, so this is the single byte 3, and it shows that a second put replaces
  // the value and does not append to it.
  EXPECT_EQ(MUST(store.get_meta("tls_key_v1")), base::Bytes{3});
  EXPECT_EQ(MUST(store.get_meta("onion_secret_v1")), base::Bytes{});
  // Keys are compared with case.
  EXPECT_EQ(MUST(store.get_meta("TLS_KEY_V1")), std::nullopt);
}

TEST(RelayStoreAdminToken, OnlyTheHeldDigestMatches) {
  auto store = MUST(RelayStore::open_in_memory(test_limits(), RelayMode::Public));
  // With no token set nothing matches, and that includes an empty one.
  for (auto presented : {"", "anything"})
    EXPECT_FALSE(store.check_admin_token(key_text(presented)));

  store.set_admin_token(key_text("operator secret"));
  EXPECT_TRUE(store.check_admin_token(key_text("operator secret")));
  // Near misses: empty, a last letter in another case, a trailing space, and a mere prefix.
  for (auto presented : {"", "operator secreT", "operator secret ", "operator"}) {
    EXPECT_FALSE(store.check_admin_token(key_text(presented))) << presented;
  }

  // No value and an empty value both clear the token. Each round sets the secret first so that
  // there is something to clear, and afterwards the empty token must not match the cleared state.
  for (auto cleared : {std::optional<base::ByteView>(), std::optional(key_text(""))}) {
    store.set_admin_token(key_text("operator secret"));
    store.set_admin_token(cleared);
    EXPECT_FALSE(store.check_admin_token(key_text("operator secret")));
    EXPECT_FALSE(store.check_admin_token(key_text("")));
  }
}

TEST(RelayStoreConventions, HexLower) {
  // Each byte gives two digits, so the leading zeros of 0x00 stay.
  EXPECT_EQ(messenger_relay_store::hex_lower(base::Bytes{0x00, 0xAB}), "00ab");
  EXPECT_EQ(messenger_relay_store::hex_lower(base::Bytes{}), "");
}

TEST(RelayStoreConventions, FloorToMinute) {
  // Rounding goes down, not toward zero: -1 belongs to the minute that starts at -60, whereas
  // subtracting the C++ remainder of -1 would give 0. INT64_MAX lies 7 past a whole minute.
  // INT64_MIN lies 52 above a minute that does not fit the type, so it answers the lowest one that
  // does, INT64_MIN + 8, which is the one case where the result is greater than the input.
  struct Case {
    int64_t t, floor;
  } cases[] = {
      {0, 0},
      {59, 0},
      {60, 60},
      {119, 60},
      {-1, -60},
      {-60, -60},
      {-61, -120},
      {INT64_MAX, INT64_MAX - 7},
      {INT64_MIN + 8, INT64_MIN + 8},
      {INT64_MIN, INT64_MIN + 8},
  };
  for (const auto& c : cases)
    EXPECT_EQ(messenger_relay_store::floor_to_minute(c.t), c.floor) << c.t;
}

}  // namespace
