// Files written by older builds, made from raw SQL or kept as a dump of a file that a relay of
// schema 11 wrote, brought up to the current schema.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "messenger_relay_store/relay_store.h"
#include "store_test_util.h"

namespace {

using namespace relay_store_test;

// 365 days of 86400 seconds, the life the migration gives to slots that had none.
constexpr int64_t kYear = 31536000;
using Pair = std::pair<int64_t, int64_t>;
// The raw connection and the store open the same files, so both have to use this key.
constexpr const char* kKey = "fixture key";

struct Fixture {
  int version;
  bool slot_columns_early;  // the slot size and life columns exist already (a resumed ladder)
  bool has_marker;          // the owner-activity backfill has run before
};

// GoogleTest finds this by argument-dependent lookup and uses it to name the parameter in failure
// messages, so it has to stay in the namespace of Fixture.
void PrintTo(const Fixture& f, std::ostream* out) {
  *out << "version " << f.version << (f.slot_columns_early ? ", slot columns present" : "")
       << (f.has_marker ? ", marker present" : "");
}

// Writes the tables as a file of the given version had them, adding each later column or table
// only from the version that brought it in. Column order matters for the slot tables, since
// rows_at fills them by position; a column moved here has to move there too.
std::string schema_at(const Fixture& f) {
  int v = f.version;
  // The comma leads, so the text can follow a column and vanish without trace when the version is
  // too low. At version 4, since(3, ...) adds its column and since(8, ...) adds nothing.
  auto since = [&](int version, const std::string& column) {
    return v >= version ? ", " + column : std::string();
  };
  // The columns may be there below their version as well. That is the state left when a ladder
  // added them but stopped before raising user_version, and adding them a second time would fail
  // in SQLite.
  auto slots = [&](int version) {
    return v >= version || f.slot_columns_early ? std::string(
                                                      ", size_bytes INTEGER NOT NULL DEFAULT 0,"
                                                      " expires_at INTEGER NOT NULL DEFAULT 0")
                                                : std::string();
  };
  std::string sql =
      "CREATE TABLE mailboxes (id TEXT PRIMARY KEY, owner_token_hash BLOB NOT NULL,"
      " mode TEXT NOT NULL, total_bytes INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL" +
      since(3, "require_token INTEGER NOT NULL DEFAULT 0") + since(3, "read_token_hash BLOB") +
      since(8, "read_token_epoch INTEGER") + since(8, "read_token_epochs INTEGER") +
      since(9, "last_seen_at INTEGER NOT NULL DEFAULT 0") + ");";
  sql +=
      "CREATE TABLE envelopes (envelope_id TEXT PRIMARY KEY, mailbox_id TEXT NOT NULL,"
      " envelope_json TEXT NOT NULL" +
      since(11, "retry_token_hash BLOB") +
      ", size_bytes INTEGER NOT NULL, nonce BLOB NOT NULL, received_at INTEGER NOT NULL,"
      " expires_at INTEGER NOT NULL, UNIQUE(mailbox_id, nonce));";
  sql += "CREATE TABLE envelope_acks (envelope_id TEXT PRIMARY KEY, acked_at INTEGER NOT NULL);";
  sql +=
      "CREATE TABLE prekey_bundles (mailbox_id TEXT PRIMARY KEY, bundle_version INTEGER NOT NULL,"
      " signed_prekey_blob BLOB NOT NULL, signed_prekey_sig BLOB NOT NULL,"
      " updated_at INTEGER NOT NULL" +
      since(3, "generation INTEGER NOT NULL DEFAULT 0") +
      since(10, "valid_until_height INTEGER NOT NULL DEFAULT 0") + ");";
  sql +=
      "CREATE TABLE one_time_prekeys (id INTEGER PRIMARY KEY AUTOINCREMENT,"
      " mailbox_id TEXT NOT NULL, prekey_blob BLOB NOT NULL, created_at INTEGER NOT NULL" +
      since(3, "generation INTEGER NOT NULL DEFAULT 0") + ");";
  sql +=
      "CREATE TABLE rate_limits (key TEXT NOT NULL, window_start INTEGER NOT NULL,"
      " count INTEGER NOT NULL, PRIMARY KEY (key, window_start));"
      "CREATE TABLE blobs (blob_id TEXT PRIMARY KEY, bytes BLOB NOT NULL,"
      " size_bytes INTEGER NOT NULL, created_at INTEGER NOT NULL, expires_at INTEGER NOT NULL);";
  sql +=
      "CREATE TABLE device_lists (account_hex TEXT PRIMARY KEY, bytes BLOB NOT NULL,"
      " version INTEGER NOT NULL, updated_at INTEGER NOT NULL" +
      slots(7) + ");";
  sql +=
      "CREATE TABLE group_relays (group_id TEXT PRIMARY KEY, bytes BLOB NOT NULL,"
      " updated_at INTEGER NOT NULL" +
      slots(7) + ");";
  sql +=
      "CREATE TABLE cloud_backups (backup_id TEXT PRIMARY KEY, bytes BLOB NOT NULL,"
      " updated_at INTEGER NOT NULL" +
      slots(6) + ");";
  sql +=
      "CREATE TABLE invites (invite_id TEXT PRIMARY KEY, bytes BLOB NOT NULL,"
      " size_bytes INTEGER NOT NULL, created_at INTEGER NOT NULL, expires_at INTEGER NOT NULL,"
      " uses_left INTEGER NOT NULL);"
      "CREATE TABLE relay_accounting (key TEXT PRIMARY KEY, value INTEGER NOT NULL);"
      "CREATE TABLE relay_meta (key TEXT PRIMARY KEY, value BLOB NOT NULL);";
  // Below version 5 these tables are absent altogether, so the ladder has to create them; the
  // layout comparison in the test notices if one is left out or differs.
  if (v >= 5) {
    sql +=
        "CREATE TABLE relay_config (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
        "CREATE TABLE invite_tokens (token TEXT PRIMARY KEY, created_at INTEGER NOT NULL);"
        "CREATE TABLE spent_tokens (nonce BLOB PRIMARY KEY CHECK(length(nonce) = 32),"
        " spent_at INTEGER NOT NULL);"
        "CREATE TABLE token_issue_quota (commitment BLOB PRIMARY KEY, issued INTEGER NOT NULL,"
        " first_at INTEGER NOT NULL);";
  }
  // A table that goes away at version 4. Its presence here gives the test something to find gone
  // afterwards.
  if (v < 4) sql += "CREATE TABLE handles (name TEXT PRIMARY KEY, owner BLOB);";
  // With the early columns the index on backups exists too, but those on device_lists and
  // group_relays do not. The resumed file is thus part-way through, and the ladder must accept
  // what is there and add what is missing.
  if (v >= 6 || f.slot_columns_early) {
    sql += "CREATE INDEX cloud_backups_expiry ON cloud_backups(expires_at, size_bytes);";
  }
  if (v >= 7) {
    sql +=
        "CREATE INDEX device_lists_expiry ON device_lists(expires_at, size_bytes);"
        "CREATE INDEX group_relays_expiry ON group_relays(expires_at, size_bytes);";
  }
  return sql;
}

// Fills the tables of schema_at for the same Fixture. The flags below must follow the same version
// rules as the schema, because the slot rows are inserted without column names and a wrong count
// of values fails the whole script.
std::string rows_at(const Fixture& f) {
  int v = f.version;
  bool seen = v >= 9, generation = v >= 3;
  bool backup_slots = v >= 6 || f.slot_columns_early;
  bool list_slots = v >= 7 || f.slot_columns_early;
  std::string sql;
  // The three mailboxes cover three relations between owner and bundle: mb1 was active after its
  // bundle's update at 500, mb2 has no bundle, and mb3 was last active at 100, before its bundle's
  // 900. The ghost bundle below has no mailbox at all.
  sql += seen ? "INSERT INTO mailboxes(id, owner_token_hash, mode, created_at, last_seen_at) VALUES"
                " ('mb1', x'aa', 'Public', 1000, 1500), ('mb2', x'bb', 'Public', 2000, 5000),"
                " ('mb3', x'cc', 'Public', 100, 100);"
              : "INSERT INTO mailboxes(id, owner_token_hash, mode, created_at) VALUES"
                " ('mb1', x'aa', 'Public', 1000), ('mb2', x'bb', 'Public', 2000),"
                " ('mb3', x'cc', 'Public', 100);";
  sql +=
      generation
          ? "INSERT INTO prekey_bundles(mailbox_id, bundle_version, signed_prekey_blob,"
            " signed_prekey_sig, updated_at, generation) VALUES ('mb1', 1, x'01', x'02', 500, 3),"
            " ('mb3', 1, x'01', x'02', 900, 5), ('ghost', 1, x'01', x'02', 700, 4);"
            "INSERT INTO one_time_prekeys(mailbox_id, prekey_blob, created_at, generation)"
            " VALUES ('mb1', x'05', 10, 3);"
          : "INSERT INTO prekey_bundles(mailbox_id, bundle_version, signed_prekey_blob,"
            " signed_prekey_sig, updated_at) VALUES ('mb1', 1, x'01', x'02', 500),"
            " ('mb3', 1, x'01', x'02', 900), ('ghost', 1, x'01', x'02', 700);"
            "INSERT INTO one_time_prekeys(mailbox_id, prekey_blob, created_at)"
            " VALUES ('mb1', x'05', 10);";
  // The counters disagree with the rows on purpose. The rows give 100 + 50 + 30 = 180 stored bytes
  // and 30 blob bytes, so 999 and 888 survive only if the migration leaves the counters alone.
  sql +=
      "INSERT INTO envelopes(envelope_id, mailbox_id, envelope_json, size_bytes, nonce,"
      " received_at, expires_at) VALUES ('e1', 'mb1', '{}', 100, x'01', 10, 20),"
      " ('e2', 'mb1', '{}', 50, x'02', 10, 20);"
      "INSERT INTO blobs VALUES ('b1', x'00', 30, 0, 0);"
      "INSERT INTO relay_accounting VALUES ('stored_bytes', 999), ('stored_blob_bytes', 888);";
  // c1 has no size or life yet, and c2 already has both where the columns exist. c3 was updated 10
  // seconds before the largest 64-bit value, so adding a year to it would overflow.
  sql += backup_slots
             ? "INSERT INTO cloud_backups VALUES ('c1', zeroblob(10), 100, 0, 0),"
               " ('c2', zeroblob(5), 200, 5, 777), ('c3', zeroblob(3), 9223372036854775797, 0, 0);"
             : "INSERT INTO cloud_backups VALUES ('c1', zeroblob(10), 100),"
               " ('c2', zeroblob(5), 200), ('c3', zeroblob(3), 9223372036854775797);";
  sql += list_slots ? "INSERT INTO device_lists VALUES ('acct', zeroblob(4), 1, 300, 0, 0);"
                      "INSERT INTO group_relays VALUES ('grp', zeroblob(6), 400, 0, 0);"
                    : "INSERT INTO device_lists VALUES ('acct', zeroblob(4), 1, 300);"
                      "INSERT INTO group_relays VALUES ('grp', zeroblob(6), 400);";
  // The value is the one the ladder itself leaves, as the end of the test checks. With it in place
  // the bundle of mb1 must keep its 500.
  if (f.has_marker) {
    sql += "INSERT INTO relay_meta VALUES ('prekey_owner_activity_v1', x'01');";
  }
  // The number by which the store knows how far the file has come. It is set in the same
  // transaction as the tables and rows, so the file never claims a version without having its
  // contents.
  sql += "PRAGMA user_version = " + std::to_string(v) + ";";
  return sql;
}

// Every column of every table, with its declared type, constraint and default.
using Layout =
    std::map<std::string, std::set<std::tuple<std::string, std::string, int, std::string>>>;

// Uses sets, so the order of columns is left out of the comparison. It has to be: SQLite adds a
// column at the end of an existing table, whereas a new file may have it in the middle.
Layout layout(sqlite::Connection& db) {
  Layout out;
  // SQLite keeps tables of its own under this prefix, such as sqlite_sequence for AUTOINCREMENT,
  // and they are no part of the schema compared here.
  auto tables = MUST(db.prepare(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%';"));
  while (MUST(tables.step())) {
    auto table = tables.column_text(0);
    auto columns = MUST(db.prepare("PRAGMA table_info(" + table + ");"));
    while (MUST(columns.step())) {
      out[table].insert({columns.column_text(1), columns.column_text(2),
                         int(columns.column_int64(3)), columns.column_text(4)});
    }
  }
  return out;
}

// Compares names alone, so an index with the right name over other columns would not be noticed.
// The automatic indexes behind PRIMARY KEY and UNIQUE carry the sqlite_ prefix and are left out.
std::set<std::string> index_names(sqlite::Connection& db) {
  auto statement = MUST(db.prepare(
      "SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_%';"));
  std::set<std::string> out;
  while (MUST(statement.step())) out.insert(statement.column_text(0));
  return out;
}

// Has no state of its own; it serves to run one test body for each Fixture listed below.
class RelayStoreMigration : public ::testing::TestWithParam<Fixture> {};

TEST_P(RelayStoreMigration, BringsTheFileUpToDate) {
  const Fixture f = GetParam();
  const int v = f.version;
  TempDir dir;
  auto path = dir.file("old.db");
  {
    // The block closes this connection before the store opens the file, so the migration does not
    // meet another connection holding it.
    auto db = inspect(path, kKey);
    MUST(db.execute("BEGIN;" + schema_at(f) + rows_at(f) + "COMMIT;"));
  }

  // Opening is what runs the ladder. The looking connection comes after it and therefore sees the
  // finished schema.
  auto store = open_file(path, kKey);
  auto db = inspect(path, kKey);

  // The same tables, columns and indexes as a file created by this build.
  auto fresh_path = dir.file("fresh.db");
  // The returned store is dropped at once; what is wanted is the file it creates, which serves as
  // the pattern for the migrated one.
  open_file(fresh_path, kKey);
  auto fresh = inspect(fresh_path, kKey);
  // Comparing with a new file instead of a written list means that a column added to the current
  // schema but forgotten in the ladder fails here without a change to this test.
  EXPECT_EQ(layout(db), layout(fresh));
  EXPECT_EQ(index_names(db), index_names(fresh));
  EXPECT_EQ(scalar(db, "PRAGMA user_version;"), messenger_relay_store::kSchemaVersion);
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM sqlite_master WHERE name = 'handles';"), 0);

  // Envelope counts taken once: per mailbox and in all; and the mailboxes' (the bundle of
  // "ghost" has no mailbox row).
  EXPECT_EQ(scalar(db, "SELECT value FROM relay_accounting WHERE key = 'registered_mailboxes';"),
            3);
  // Counts the mailboxes whose kept number differs from their rows, so 0 means that they agree,
  // including mb2 and mb3 with none.
  EXPECT_EQ(scalar(db,
                   "SELECT COUNT(*) FROM mailboxes m WHERE m.envelope_count !="
                   " (SELECT COUNT(*) FROM envelopes e WHERE e.mailbox_id = m.id);"),
            0);
  EXPECT_EQ(scalar(db, "SELECT envelope_count FROM mailboxes WHERE id = 'mb1';"), 2);
  EXPECT_EQ(scalar(db, "SELECT value FROM relay_accounting WHERE key = 'held_envelopes';"), 2);

  // Byte counters rebuilt from the stored data only when entering version 5.
  auto counters = MUST(store.accounting());
  // A file from version 5 on keeps its 999 and 888 even though they do not fit its rows: the
  // ladder trusts counters it finds there and does not recount.
  EXPECT_EQ(counters.stored_bytes, v < 5 ? 180 : 999);
  EXPECT_EQ(counters.stored_blob_bytes, v < 5 ? 30 : 888);

  // Slots without a life got their size and a year from their last update.
  auto slot = [&](const std::string& table, const std::string& key_column, const std::string& id) {
    // A table or column name cannot be bound and is pasted in, while the id is bound. The step
    // must find a row, otherwise the values read after it would mean nothing.
    auto statement = MUST(db.prepare("SELECT size_bytes, expires_at FROM " + table + " WHERE " +
                                     key_column + " = ?1;"));
    MUST(statement.bind_text(1, id));
    EXPECT_TRUE(MUST(statement.step()));
    return std::pair(statement.column_int64(0), statement.column_int64(1));
  };
  bool backups_backfilled = v < 6;
  // In the resumed version 5 file the backfill does run, yet c2 already has a life and keeps 777,
  // while c1 with its zeros gets size 10 and life 100 + 31536000 = 31536100. The backfill goes by
  // the row, not only by the version.
  bool c2_untouched = f.slot_columns_early || !backups_backfilled;
  EXPECT_EQ(slot("cloud_backups", "backup_id", "c1"),
            (backups_backfilled ? Pair(10, 100 + kYear) : Pair(0, 0)));
  EXPECT_EQ(slot("cloud_backups", "backup_id", "c2"),
            (c2_untouched ? Pair(5, 777) : Pair(5, 200 + kYear)));
  // The sum is held at the largest 64-bit value. Wrapped round, it would be negative, and the next
  // sweep would take the backup as long expired.
  EXPECT_EQ(slot("cloud_backups", "backup_id", "c3"),
            (backups_backfilled ? Pair(3, INT64_MAX) : Pair(0, 0)));
  // Lists and group relays gained their columns one version after the backups, so their limit is 7
  // where that of the backups is 6.
  bool lists_backfilled = v < 7;
  EXPECT_EQ(slot("device_lists", "account_hex", "acct"),
            (lists_backfilled ? Pair(4, 300 + kYear) : Pair(0, 0)));
  EXPECT_EQ(slot("group_relays", "group_id", "grp"),
            (lists_backfilled ? Pair(6, 400 + kYear) : Pair(0, 0)));

  // Mailboxes: activity from creation before version 9; the generation floor from the bundle.
  auto mailbox = [&](const std::string& id) {
    auto statement = MUST(
        db.prepare("SELECT last_seen_at, prekey_generation_floor FROM mailboxes WHERE id = ?1;"));
    MUST(statement.bind_text(1, id));
    EXPECT_TRUE(MUST(statement.step()));
    return std::pair(statement.column_int64(0), statement.column_int64(1));
  };
  // Before version 9 no activity was recorded and the creation time, 1000, has to stand in. From 9
  // on, the file's own 1500 must not be overwritten with it.
  int64_t mb1_seen = v < 9 ? 1000 : 1500;
  // The floor is the generation of the mailbox's bundle: 3 for mb1 and 5 for mb3. Below version 3
  // bundles had no generation, so it is 0, as it is for mb2, which has no bundle.
  EXPECT_EQ(mailbox("mb1"), Pair(mb1_seen, v >= 3 ? 3 : 0));
  EXPECT_EQ(mailbox("mb2"), Pair(v < 9 ? 2000 : 5000, 0));
  EXPECT_EQ(mailbox("mb3"), Pair(100, v >= 3 ? 5 : 0));

  // Bundles credited with their owner's later activity, once.
  auto bundle_updated = [&](const std::string& id) {
    auto statement =
        MUST(db.prepare("SELECT updated_at FROM prekey_bundles WHERE mailbox_id = ?1;"));
    MUST(statement.bind_text(1, id));
    EXPECT_TRUE(MUST(statement.step()));
    return statement.column_int64(0);
  };
  // A bundle takes the later of its own update and its owner's last activity. For mb1 that is 1000
  // from a version 8 file and 1500 from a version 11 file; with the marker there the step is
  // skipped and 500 stays.
  EXPECT_EQ(bundle_updated("mb1"), f.has_marker ? 500 : mb1_seen);
  // Here the owner's 100 is older than the bundle's 900. Copying it without comparing would age
  // the bundle and could bring its removal forward.
  EXPECT_EQ(bundle_updated("mb3"), 900);
  EXPECT_EQ(bundle_updated("ghost"), 700);
  // The marker is present after the opening whether or not the file had it before, which is what
  // keeps the step from being repeated.
  EXPECT_EQ(MUST(store.get_meta("prekey_owner_activity_v1")), base::Bytes{0x01});

  // Rows the ladder has no business with are kept.
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM envelopes WHERE retry_token_hash IS NULL;"), 2);
  EXPECT_EQ(scalar(db, "SELECT generation FROM one_time_prekeys;"), v >= 3 ? 3 : 0);
}

// The versions lie on both sides of the steps tested above: 3 and 4 around the removal of handles,
// 4 and 5 around the recount of bytes, 5 and 8 around the slot columns, 8 and 10 around recorded
// activity. Version 0 takes the whole ladder.
INSTANTIATE_TEST_SUITE_P(FromEachOlderVersion, RelayStoreMigration,
                         ::testing::Values(Fixture{0, false, false}, Fixture{3, false, false},
                                           Fixture{4, false, false}, Fixture{5, true, false},
                                           Fixture{8, false, false}, Fixture{10, false, true},
                                           Fixture{11, false, false}),
                         [](const auto& info) {
                           // GoogleTest accepts letters, digits and underscores in such a name and
                           // needs each to be unique. A second fixture with the same version and
                           // flags would clash.
                           return "v" + std::to_string(info.param.version) +
                                  (info.param.slot_columns_early ? "_resumed" : "") +
                                  (info.param.has_marker ? "_marked" : "");
                         });

// What the relay of schema 11 left in a file (tests/data/relay_store_v11.sql).
constexpr int64_t kWrittenAt = 1797690360;
// The owner token of the mailboxes in the dumps. The tests poll and acknowledge with it, so it has
// to match the token hashes stored there.
const base::Bytes kFixtureOwner = {'f', 'i', 'x', 't', 'u', 'r', 'e', '-', 'o', 'w', 'n', 'e', 'r'};

// RELAY_STORE_TEST_DATA must be a string literal, as it is joined to the next one by the compiler.
// A file that cannot be opened gives an empty string and no error, so callers have to check what
// they got.
std::string test_data(const std::string& name) {
  std::ifstream in(RELAY_STORE_TEST_DATA "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string schema_eleven_dump() { return test_data("relay_store_v11.sql"); }

// The nonce is the id's bytes at whatever length they have, so distinct ids give distinct nonces
// and an envelope is not refused for a nonce already used in its mailbox.
messenger_relay_store::Envelope envelope_to(const std::string& id, const std::string& mailbox) {
  messenger_relay_store::Envelope envelope;
  envelope.header.protocol_version = 3;
  envelope.header.envelope_id = id;
  envelope.header.recipient_mailbox = mailbox;
  envelope.header.nonce = base::Bytes(id.begin(), id.end());
  envelope.header.size_bucket = 1024;
  envelope.header.ttl_secs = 86400;
  envelope.payload.sealed_blob = base::Bytes(16, 0x42);
  return envelope;
}

TEST(RelayStoreMigration, FileOfSchemaElevenKeepsItsMailAndGainsItsCounts) {
  TempDir dir;
  auto path = dir.file("v11.db");
  std::string dump = schema_eleven_dump();
  ASSERT_FALSE(dump.empty());
  {
    auto db = inspect(path, kKey);
    MUST(db.execute(dump));
    // Makes sure that the dump really is of the old schema. Were it ever written again from a
    // newer store, the migration would have nothing to do and the checks below would prove little.
    ASSERT_EQ(scalar(db, "PRAGMA user_version;"), 11);
  }
  auto limits = test_limits();
  limits.max_envelope_bytes = 65536;
  limits.max_mailbox_bytes = 1 << 20;
  limits.max_upload_bytes_per_sender_window = 1 << 20;
  // The three caps are chosen to sit close to what the dump holds. It has 2, 3 and 0 envelopes in
  // three mailboxes, so mb-b is full, the relay has room for one envelope more, and so has the
  // table of mailboxes for one mailbox.
  limits.max_envelopes_per_mailbox = 3;
  limits.max_pending_envelopes = 6;
  limits.max_mailboxes = 4;
  auto store = open_file(path, kKey, limits);
  auto db = inspect(path, kKey);
  EXPECT_EQ(scalar(db, "PRAGMA user_version;"), messenger_relay_store::kSchemaVersion);
  auto count_of = [&](const std::string& mailbox) {
    auto statement = MUST(db.prepare("SELECT envelope_count FROM mailboxes WHERE id = ?1;"));
    MUST(statement.bind_text(1, mailbox));
    EXPECT_TRUE(MUST(statement.step()));
    return statement.column_int64(0);
  };
  // Reads the kept counter instead of counting rows, because the quotas depend on that number.
  auto held = [&] {
    return scalar(db, "SELECT value FROM relay_accounting WHERE key = 'held_envelopes';");
  };
  EXPECT_EQ(count_of("mb-a"), 2);
  EXPECT_EQ(count_of("mb-b"), 3);
  EXPECT_EQ(count_of("mb-c"), 0);
  EXPECT_EQ(held(), 5);
  EXPECT_EQ(MUST(store.accounting()).stored_bytes, 385);
  EXPECT_EQ(MUST(store.admin_stats()).stored_envelopes, 5);

  // The held mail reads as before, in its order, with and without a cursor.
  int64_t now = kWrittenAt + 60;
  // The page size of 10 is more than a mailbox here may hold, so one poll returns everything after
  // the cursor.
  auto ids = [&](const std::string& mailbox, std::optional<std::string> cursor) {
    std::vector<std::string> out;
    for (const auto& e : MUST(store.poll_after(mailbox, kFixtureOwner, 10, cursor, now))) {
      out.push_back(e.header.envelope_id);
    }
    return out;
  };
  EXPECT_EQ(ids("mb-a", std::nullopt), (std::vector<std::string>{"fixture-0", "fixture-2"}));
  // The cursor is exclusive: fixture-3 itself is not returned, just what follows it.
  EXPECT_EQ(ids("mb-b", "fixture-3"), (std::vector<std::string>{"fixture-4", "fixture-7"}));

  // The quotas read the counts the migration took: mb-b is at its cap of 3, and once mb-c
  // takes one more the relay is at its cap of 6.
  const base::Bytes sender(16, 0x33);
  auto enqueue = [&](const std::string& id, const std::string& mailbox) {
    return store.enqueue_with_contact_gate(envelope_to(id, mailbox), sender, std::nullopt,
                                           messenger_relay_store::ContactToken{}, now);
  };
  auto full = enqueue("late-b", "mb-b");
  // Asserted before error() is read, since an error is there to read only when the call failed.
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), messenger_relay_store::RelayError::QuotaExceeded);
  MUST(enqueue("late-c", "mb-c"));
  EXPECT_EQ(count_of("mb-c"), 1);
  EXPECT_EQ(held(), 6);
  // mb-a holds 2 of its 3, so its own cap is not what refuses this one; the relay-wide count of 6
  // is.
  auto relay_full = enqueue("late-a", "mb-a");
  ASSERT_FALSE(relay_full);
  EXPECT_EQ(relay_full.error(), messenger_relay_store::RelayError::QuotaExceeded);
  // The ack lowers the mailbox's count and the relay's together. That frees one place, and the
  // same envelope refused a moment ago now goes in, so the refusal left neither a row nor a used
  // nonce behind.
  EXPECT_EQ(MUST(store.ack("mb-a", kFixtureOwner, {"fixture-0"}, now)), 1u);
  EXPECT_EQ(count_of("mb-a"), 1);
  EXPECT_EQ(held(), 5);
  MUST(enqueue("late-a", "mb-a"));
  EXPECT_EQ(count_of("mb-a"), 2);

  // The mailbox cap reads the count taken too: three held, room for one more.
  MUST(store.register_mailbox("mb-d", kFixtureOwner, now));
  // mb-d was the fourth mailbox of the four allowed. Had the counter started from 0 instead of the
  // three found in the file, this fifth one would be let in.
  auto no_room = store.register_mailbox("mb-e", kFixtureOwner, now);
  ASSERT_FALSE(no_room);
  EXPECT_EQ(no_room.error(), messenger_relay_store::RelayError::QuotaExceeded);
}

// A file that the build of schema 12 wrote: envelope counts kept, but neither the sweep's
// indexes nor the mailbox count. Made here from a file of this build by taking them away.
TEST(RelayStoreMigration, FileOfSchemaTwelveGainsTheSweepIndexesAndTheMailboxCount) {
  TempDir dir;
  auto path = dir.file("v12.db");
  auto limits = test_limits();
  limits.max_mailboxes = 3;
  {
    // The block closes the store before its file is taken back to the older form through a raw
    // connection.
    auto store = open_file(path, kKey, limits);
    MUST(store.register_mailbox("mb-1", kFixtureOwner, kWrittenAt));
    MUST(store.register_mailbox("mb-2", kFixtureOwner, kWrittenAt));
  }
  const std::set<std::string> sweep_indexes = {"envelopes_expiry", "envelope_acks_age",
                                               "blobs_expiry", "spent_tokens_age"};
  {
    auto db = inspect(path, kKey);
    // Each index is dropped without IF EXISTS, so a name in the list that the current schema does
    // not have fails the test here.
    for (const auto& index : sweep_indexes) MUST(db.execute("DROP INDEX " + index + ";"));
    // Lowering user_version is what makes the next opening run the later steps again; without it
    // the missing counter and indexes would go unnoticed.
    MUST(
        db.execute("DELETE FROM relay_accounting WHERE key = 'registered_mailboxes'; PRAGMA "
                   "user_version = 12;"));
  }
  auto store = open_file(path, kKey, limits);
  auto db = inspect(path, kKey);
  EXPECT_EQ(scalar(db, "PRAGMA user_version;"), messenger_relay_store::kSchemaVersion);
  auto indexes = index_names(db);
  for (const auto& index : sweep_indexes) EXPECT_TRUE(indexes.count(index)) << index;
  // Taken from the two rows, since the counter itself was deleted.
  EXPECT_EQ(scalar(db, "SELECT value FROM relay_accounting WHERE key = 'registered_mailboxes';"),
            2);
  MUST(store.register_mailbox("mb-3", kFixtureOwner, kWrittenAt));
  // With 2 counted and a cap of 3, mb-3 fits and mb-4 does not. A count begun at 0 would have
  // reached just 1 by now and accepted it.
  auto no_room = store.register_mailbox("mb-4", kFixtureOwner, kWrittenAt);
  ASSERT_FALSE(no_room);
  EXPECT_EQ(no_room.error(), messenger_relay_store::RelayError::QuotaExceeded);
  EXPECT_EQ(MUST(store.admin_stats()).total_mailboxes, 3);
}

// What the store of schema 13 left in a file (tests/data/relay_store_v13.sql), and what its
// polls answered (relay_store_v13_polls.txt).
constexpr int64_t kPolledAt = 1800000600;

// One recorded question and its answer. Without a cursor the poll starts at the first envelope.
struct StoredPoll {
  std::string mailbox;
  std::optional<std::string> cursor;
  uint64_t max = 0;
  std::string answer;  // the body, or "StoreDamaged"
};

std::vector<StoredPoll> stored_polls() {
  std::vector<StoredPoll> polls;
  std::istringstream lines(test_data("relay_store_v13_polls.txt"));
  for (std::string line; std::getline(lines, line);) {
    // Blank lines and those beginning with # are skipped, so the data file can carry remarks; a
    // mailbox name therefore cannot begin with #.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    StoredPoll poll;
    std::string cursor, max;
    std::getline(fields, poll.mailbox, '\t');
    std::getline(fields, cursor, '\t');
    std::getline(fields, max, '\t');
    // Read to the end of the line and not to the next tab, so a tab in the body stays part of the
    // answer.
    std::getline(fields, poll.answer);
    // A lone dash stands for no cursor, which keeps the field from being empty and means that no
    // envelope called "-" can serve as one.
    if (cursor != "-") poll.cursor = cursor;
    // Throws if the field is not a number, so a damaged line fails the test and is not passed
    // over.
    poll.max = std::stoull(max);
    polls.push_back(std::move(poll));
  }
  return polls;
}

TEST(RelayStoreMigration, FileOfSchemaThirteenAnswersEveryPollByteForByteAsBefore) {
  TempDir dir;
  auto path = dir.file("v13.db");
  {
    auto db = inspect(path, kKey);
    MUST(db.execute(test_data("relay_store_v13.sql")));
    ASSERT_EQ(scalar(db, "PRAGMA user_version;"), 13);
  }
  auto limits = test_limits();
  limits.max_envelope_bytes = 65536;
  limits.max_mailbox_bytes = 1 << 20;
  limits.max_upload_bytes_per_sender_window = 1 << 20;
  // Well above the 14 envelopes in the file, so that the repeats sent at the end are not refused
  // for quota.
  limits.max_envelopes_per_mailbox = 100;
  auto store = open_file(path, kKey, limits);
  auto db = inspect(path, kKey);
  EXPECT_EQ(scalar(db, "PRAGMA user_version;"), messenger_relay_store::kSchemaVersion);

  const auto polls = stored_polls();
  // Without this check a missing or shortened data file would leave the loop with little or
  // nothing to compare, and the test would still pass.
  ASSERT_EQ(polls.size(), 9u);
  for (const auto& poll : polls) {
    // Polls at one fixed time, so the envelopes counted as live do not depend on when the test
    // runs.
    auto page =
        store.poll_page_after(poll.mailbox, kFixtureOwner, poll.max, poll.cursor, kPolledAt);
    const std::string what = poll.mailbox + " after " + poll.cursor.value_or("-");
    // A poll that failed before has to fail in the same way now: the migration must neither hide a
    // damaged row nor repair it.
    if (poll.answer == "StoreDamaged") {
      ASSERT_FALSE(page) << what;
      EXPECT_EQ(page.error(), messenger_relay_store::RelayError::StoreDamaged) << what;
    } else {
      ASSERT_TRUE(page) << what;
      // Compares the text itself and not its parsed value, so a change in key order, spacing or
      // escapes is noticed as well.
      EXPECT_EQ(page->json, poll.answer) << what;
    }
  }

  // The relay's own texts became their compact form; the others are kept as they were: three
  // in other forms, one naming another envelope, one that does not read, and one whose id is
  // not UTF-8 (its text names it with U+FFFD where the row keeps the bytes).
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM envelopes WHERE substr(envelope, 1, 1) = X'01';"), 8);
  EXPECT_EQ(scalar(db,
                   "SELECT COUNT(*) FROM envelopes WHERE substr(envelope, 1, 1) = X'00'"
                   " AND (envelope_id IN ('form-0', 'form-1', 'form-2', 'form-3', 'broken-0')"
                   " OR envelope_id LIKE 'not-utf8-%');"),
            6);

  // A repeat of an envelope held before is still told from a new one, in either form: answered
  // from the held row, nothing stored twice.
  const base::Bytes sender(16, 0x33);
  // Gives back an envelope as the store itself reads it, so the repeat below carries the same id,
  // nonce and contents. at() throws if the page is shorter than expected.
  auto held = [&](const std::string& mailbox, size_t index) {
    auto page = MUST(store.poll_after(mailbox, kFixtureOwner, 10, std::nullopt, kPolledAt));
    return page.at(index);
  };
  for (const auto& [mailbox, index] : {std::pair<std::string, size_t>{"mb-plain", 1},
                                       std::pair<std::string, size_t>{"mb-forms", 0}}) {
    // If a kept text were not recognised as the same envelope, the sender's retry would be refused
    // or stored again instead of being answered from the held row.
    auto again = MUST(
        store.enqueue_durable_with_contact_gate(held(mailbox, index), sender, std::nullopt,
                                                messenger_relay_store::ContactToken{}, kPolledAt));
    EXPECT_EQ(again.outcome.kind, messenger_relay_store::AdmitOutcome::Kind::AlreadyStored)
        << mailbox;
  }
  EXPECT_EQ(MUST(store.admin_stats()).stored_envelopes, 14);
}

// A file of schema 14 kept the roster peers' descriptors as one JSON array in relay_meta; the
// ladder gives each relay its row, with the text the array held for it.
TEST(RelayStoreMigration, FileOfSchemaFourteenGivesEachCachedDescriptorItsRow) {
  // Builds the JSON by hand because the rows must hold the very text from the array, which a
  // serializer might write differently. The key is 32 decimal numbers: key byte 0x61 gives
  // [97,97,...,97].
  auto descriptor = [](int key_byte, int seq, int valid_until, const std::string& https) {
    std::string key = "[";
    for (int i = 0; i < 32; ++i) key += (i ? "," : "") + std::to_string(key_byte);
    return R"({"descriptor":{"relay_pubkey":)" + key + R"(],"endpoint":{"label":"r","https":")" +
           https + R"("},"weight":0},"version":30,"seq":)" + std::to_string(seq) +
           R"(,"valid_until_height":)" + std::to_string(valid_until) +
           R"(,"tls_spki_next":null,"sig":[1,2]})";
  };
  const std::string a = descriptor(0x61, 4, 900, "https://a.test");
  const std::string b = descriptor(0x62, 9, 30000, "https://b.test");
  // Has the key of a with a higher seq, 5 after 4, and another address, so it can be told which of
  // the two texts was kept.
  const std::string a_again = descriptor(0x61, 5, 901, "https://a2.test");
  // In the first case three descriptors give two rows: the later text replaces the earlier one for
  // the same key, and that relay comes after b. In the second the array breaks off after a whole
  // descriptor, and not even that one is taken over.
  struct Case {
    const char* name;
    std::string array;
    std::vector<messenger_relay_store::PeerDescriptorRow> rows;
  } cases[] = {
      {"two relays, the first named again last",
       "[" + a + "," + b + "," + a_again + "]",
       {{base::Bytes(32, 0x62), 9, 30000, b}, {base::Bytes(32, 0x61), 5, 901, a_again}}},
      {"an array that does not read", "[" + a + ",{", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto path = dir.file("v14.db");
    // A file of the current schema is made first and then set back by dropping the table and
    // lowering the version, so the ladder has that table to create and fill.
    open_file(path, kKey);
    {
      auto db = inspect(path, kKey);
      auto put = MUST(db.prepare("INSERT INTO relay_meta(key, value) VALUES(?1, ?2);"));
      MUST(put.bind_text(1, "roster_descriptors_v30"));
      MUST(put.bind_blob(2, base::as_bytes(c.array)));
      MUST(put.run());
      MUST(db.execute("DROP TABLE peer_descriptors; PRAGMA user_version = 14;"));
    }
    auto store = open_file(path, kKey);
    // An array that cannot be read must not keep the store from opening; it ends with no rows.
    EXPECT_EQ(MUST(store.peer_descriptors()), c.rows);
    // The old entry is gone in both cases, so the descriptors are not kept in two places, and an
    // array that does not read is not met again at the next opening.
    EXPECT_EQ(MUST(store.get_meta("roster_descriptors_v30")), std::nullopt);
    auto db = inspect(path, kKey);
    EXPECT_EQ(scalar(db, "PRAGMA user_version;"), messenger_relay_store::kSchemaVersion);
  }
}

}  // namespace
