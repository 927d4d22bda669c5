#include "schema.h"

#include <algorithm>
#include <string>

#include "db.h"
#include "json/reader.h"
#include "messenger_relay_store/relay_store.h"
#include "object_totals.h"
#include "sqlite/transaction.h"
#include "stored_envelope.h"

namespace messenger_relay_store::detail {

namespace {

// The columns of the envelopes table, which the ladder also builds afresh (step 14). `envelope`
// holds the stored form of stored_envelope.h.
constexpr std::string_view kEnvelopeColumns = R"sql((
  envelope_id TEXT PRIMARY KEY,
  mailbox_id TEXT NOT NULL,
  envelope BLOB NOT NULL,
  retry_token_hash BLOB,
  size_bytes INTEGER NOT NULL,
  nonce BLOB NOT NULL,
  received_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  UNIQUE(mailbox_id, nonce)
))sql";

// The indexes of the envelopes table: a mailbox's rows in the poll's order (step 12) and by
// expiry for the sweep (step 13).
constexpr std::string_view kEnvelopeOrderIndex =
    "CREATE INDEX IF NOT EXISTS envelopes_mailbox_order ON envelopes(mailbox_id, received_at);";
constexpr std::string_view kEnvelopeExpiryIndex =
    "CREATE INDEX IF NOT EXISTS envelopes_expiry ON envelopes(expires_at);";

// Every table as this build creates it but the envelopes, which creation_batch() adds; older
// files gain the later columns from the ladder.
constexpr std::string_view kCreateTables = R"sql(
CREATE TABLE IF NOT EXISTS mailboxes (
  id TEXT PRIMARY KEY,
  owner_token_hash BLOB NOT NULL,
  mode TEXT NOT NULL,
  total_bytes INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  require_token INTEGER NOT NULL DEFAULT 0,
  read_token_hash BLOB,
  read_token_epoch INTEGER,
  read_token_epochs INTEGER,
  last_seen_at INTEGER NOT NULL DEFAULT 0,
  envelope_count INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS envelope_acks (
  envelope_id TEXT PRIMARY KEY,
  acked_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS prekey_bundles (
  mailbox_id TEXT PRIMARY KEY,
  bundle_version INTEGER NOT NULL,
  signed_prekey_blob BLOB NOT NULL,
  signed_prekey_sig BLOB NOT NULL,
  updated_at INTEGER NOT NULL,
  generation INTEGER NOT NULL DEFAULT 0,
  valid_until_height INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS one_time_prekeys (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  mailbox_id TEXT NOT NULL,
  prekey_blob BLOB NOT NULL,
  created_at INTEGER NOT NULL,
  generation INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS one_time_prekeys_mailbox ON one_time_prekeys(mailbox_id);
CREATE TABLE IF NOT EXISTS rate_limits (
  key TEXT NOT NULL,
  window_start INTEGER NOT NULL,
  count INTEGER NOT NULL,
  PRIMARY KEY (key, window_start)
);
CREATE TABLE IF NOT EXISTS blobs (
  blob_id TEXT PRIMARY KEY,
  bytes BLOB NOT NULL,
  size_bytes INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS device_lists (
  account_hex TEXT PRIMARY KEY,
  bytes BLOB NOT NULL,
  version INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  size_bytes INTEGER NOT NULL DEFAULT 0,
  expires_at INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS group_relays (
  group_id TEXT PRIMARY KEY,
  bytes BLOB NOT NULL,
  updated_at INTEGER NOT NULL,
  size_bytes INTEGER NOT NULL DEFAULT 0,
  expires_at INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS cloud_backups (
  backup_id TEXT PRIMARY KEY,
  bytes BLOB NOT NULL,
  updated_at INTEGER NOT NULL,
  size_bytes INTEGER NOT NULL DEFAULT 0,
  expires_at INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS invites (
  invite_id TEXT PRIMARY KEY,
  bytes BLOB NOT NULL,
  size_bytes INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  uses_left INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS relay_accounting (
  key TEXT PRIMARY KEY,
  value INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS relay_config (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS relay_meta (
  key TEXT PRIMARY KEY,
  value BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS invite_tokens (
  token TEXT PRIMARY KEY,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS spent_tokens (
  nonce BLOB PRIMARY KEY CHECK(length(nonce) = 32),
  spent_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS token_issue_quota (
  commitment BLOB PRIMARY KEY,
  issued INTEGER NOT NULL,
  first_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS peer_descriptors (
  position INTEGER PRIMARY KEY,
  relay_key BLOB NOT NULL UNIQUE,
  seq INTEGER NOT NULL,
  valid_until_height INTEGER NOT NULL,
  descriptor_json TEXT NOT NULL
);
)sql";

struct Column {
  std::string_view table;
  std::string_view name;
  std::string_view definition;
};

// Columns that files of every version may lack, added before the ladder.
constexpr Column kEarlyColumns[] = {
    {"mailboxes", "require_token", "INTEGER NOT NULL DEFAULT 0"},
    {"prekey_bundles", "generation", "INTEGER NOT NULL DEFAULT 0"},
    {"one_time_prekeys", "generation", "INTEGER NOT NULL DEFAULT 0"},
    {"mailboxes", "read_token_hash", "BLOB"},
};

// Slots stored before they had a life get a year from their last update.
constexpr int64_t kLegacySlotLifeSecs = 31536000;

constexpr std::string_view kOwnerActivityMarker = "prekey_owner_activity_v1";

sqlite::Result<bool> has_column(sqlite::Connection& db, std::string_view table,
                                std::string_view column) {
  auto statement = TRY(db.prepare("PRAGMA table_info(" + std::string(table) + ");"));
  while (TRY(statement.step())) {
    if (statement.column_text(1) == column) return true;
  }
  return false;
}

// Adds the column unless the table has it already. Any failure of the addition itself is
// reported: a missed column would otherwise be missing for good once the version moves on.
sqlite::Result<void> add_column(sqlite::Connection& db, const Column& column) {
  if (TRY(has_column(db, column.table, column.name))) return base::ok();
  return db.execute("ALTER TABLE " + std::string(column.table) + " ADD COLUMN " +
                    std::string(column.name) + " " + std::string(column.definition) + ";");
}

// Gives slot rows without a life their size and a life measured from their last update.
std::string backfill_slots(std::string_view table) {
  std::string t(table);
  std::string life = std::to_string(kLegacySlotLifeSecs);
  return "UPDATE " + t + " SET size_bytes = LENGTH(bytes), expires_at = CASE WHEN updated_at > " +
         std::to_string(INT64_MAX - kLegacySlotLifeSecs) + " THEN " + std::to_string(INT64_MAX) +
         " ELSE updated_at + " + life + " END WHERE expires_at = 0;";
}

sqlite::Result<void> add_slot_columns(sqlite::Connection& db, std::string_view table) {
  TRY(add_column(db, {table, "size_bytes", "INTEGER NOT NULL DEFAULT 0"}));
  TRY(add_column(db, {table, "expires_at", "INTEGER NOT NULL DEFAULT 0"}));
  return db.execute(backfill_slots(table));
}

// Sets every kept total of object_totals.h from the rows.
std::string object_totals_sql() {
  auto set = [](std::string_view key, const std::string& value) {
    return "INSERT OR REPLACE INTO relay_accounting(key, value) VALUES('" + std::string(key) +
           "', " + value + ");";
  };
  auto slot = [&](const SlotTotals& totals, std::string_view table) {
    return set(totals.rows, "(SELECT COUNT(*) FROM " + std::string(table) + ")") +
           set(totals.bytes,
               "(SELECT COALESCE(SUM(size_bytes), 0) FROM " + std::string(table) + ")");
  };
  return set(kPrekeyBytes, "(SELECT COALESCE(SUM(" + std::string(kPrekeyRowBytes) +
                               "), 0) FROM one_time_prekeys) + (SELECT COALESCE(SUM(" +
                               std::string(kBundleRowBytes) + "), 0) FROM prekey_bundles)") +
         set(kHeldPrekeys, "(SELECT COUNT(*) FROM one_time_prekeys)") +
         slot(kDeviceListTotals, "device_lists") + slot(kGroupRelayTotals, "group_relays") +
         slot(kCloudBackupTotals, "cloud_backups");
}

// The envelopes table afresh, each row's text in its stored form; every other column is copied
// as it stands, and every row keeps its rowid (the poll's order and its cursors rest on it).
sqlite::Result<void> rebuild_envelopes(sqlite::Connection& db) {
  TRY(db.execute("CREATE TABLE envelopes_rebuilt " + std::string(kEnvelopeColumns) +
                 ";"
                 "INSERT INTO envelopes_rebuilt(rowid, envelope_id, mailbox_id, envelope,"
                 " retry_token_hash, size_bytes, nonce, received_at, expires_at)"
                 " SELECT rowid, envelope_id, mailbox_id, X'', retry_token_hash, size_bytes,"
                 " nonce, received_at, expires_at FROM envelopes;"));
  {
    auto rows = TRY(
        db.prepare("SELECT rowid, envelope_id, mailbox_id, nonce, envelope_json FROM envelopes;"));
    auto convert = TRY(db.prepare("UPDATE envelopes_rebuilt SET envelope = ?2 WHERE rowid = ?1;"));
    while (TRY(rows.step())) {
      const base::Bytes nonce = rows.column_blob(3);
      const EnvelopeColumns columns{rows.column_text_view(1), rows.column_text_view(2), nonce};
      convert.reset();
      TRY(convert.bind_int64(1, rows.column_int64(0)));
      TRY(convert.bind_blob(2, form_of_stored_text(rows.column_text_view(4), columns)));
      TRY(convert.run());
    }
  }
  TRY(db.execute("DROP TABLE envelopes; ALTER TABLE envelopes_rebuilt RENAME TO envelopes;"));
  TRY(db.execute(kEnvelopeOrderIndex));
  return db.execute(kEnvelopeExpiryIndex);
}

// Where builds before schema 15 kept the roster peers' descriptors: one JSON array of signed
// descriptors in relay_meta, parsed and written whole for each descriptor accepted.
constexpr std::string_view kDescriptorArrayKey = "roster_descriptors_v30";

using JsonResult = base::Result<void, wire_json::JsonError>;

// The fields of one signed descriptor that its row keeps beside its text; any other member is
// skipped.
JsonResult read_descriptor_fields(wire_json::Reader& r, PeerDescriptorRow& row) {
  TRY(r.begin_object());
  std::string_view key;
  while (TRY(r.next_member(key))) {
    if (key == "seq") {
      row.seq = TRY(r.read_unsigned(UINT64_MAX, "u64"));
    } else if (key == "valid_until_height") {
      row.valid_until_height = uint32_t(TRY(r.read_unsigned(UINT32_MAX, "u32")));
    } else if (key == "descriptor") {
      TRY(r.begin_object());
      std::string_view inner;
      while (TRY(r.next_member(inner))) {
        if (inner == "relay_pubkey") {
          TRY(r.read_byte_array(row.relay_key));
        } else {
          TRY(r.skip_value());
        }
      }
    } else {
      TRY(r.skip_value());
    }
  }
  return base::ok();
}

// The array's descriptors as rows, each with its own text as the array held it; an array that
// does not read gives none, as the cache then read as empty.
std::vector<PeerDescriptorRow> rows_of_descriptor_array(std::string_view text) {
  std::vector<PeerDescriptorRow> rows;
  wire_json::Reader r(text);
  auto read = [&]() -> JsonResult {
    TRY(r.begin_array());
    while (TRY(r.next_element())) {
      PeerDescriptorRow row;
      const size_t from = r.offset();
      TRY(read_descriptor_fields(r, row));
      row.json = std::string(text.substr(from, r.offset() - from));
      rows.push_back(std::move(row));
    }
    return r.finish();
  };
  if (!read()) return {};
  return rows;
}

// The descriptor array moved into one row per relay, in the array's order (a relay named twice
// keeps its last entry), and the array removed.
sqlite::Result<void> split_descriptor_array(sqlite::Connection& db) {
  std::optional<std::string> text;
  {
    auto stored = TRY(db.prepare("SELECT value FROM relay_meta WHERE key = ?1;"));
    TRY(stored.bind_text(1, kDescriptorArrayKey));
    if (TRY(stored.step())) text = std::string(base::as_text(stored.column_blob(0)));
  }
  if (!text) return base::ok();
  auto put =
      TRY(db.prepare("INSERT OR REPLACE INTO peer_descriptors(relay_key, seq, valid_until_height,"
                     " descriptor_json) VALUES(?1, ?2, ?3, ?4);"));
  for (const auto& row : rows_of_descriptor_array(*text)) {
    put.reset();
    TRY(put.bind_blob(1, row.relay_key));
    TRY(put.bind_int64(2, int64_t(row.seq)));
    TRY(put.bind_int64(3, int64_t(row.valid_until_height)));
    TRY(put.bind_text(4, row.json));
    TRY(put.run());
  }
  auto drop = TRY(db.prepare("DELETE FROM relay_meta WHERE key = ?1;"));
  TRY(drop.bind_text(1, kDescriptorArrayKey));
  return drop.run();
}

// The work of entering version `v`; each step may run again harmlessly.
sqlite::Result<void> run_step(sqlite::Connection& db, int64_t v) {
  switch (v) {
    case 4:
      return db.execute("DROP TABLE IF EXISTS handles;");
    case 5:
      return db.execute(
          "INSERT OR REPLACE INTO relay_accounting(key, value) VALUES('stored_bytes',"
          " (SELECT COALESCE(SUM(size_bytes), 0) FROM envelopes)"
          " + (SELECT COALESCE(SUM(size_bytes), 0) FROM blobs));"
          "INSERT OR REPLACE INTO relay_accounting(key, value) VALUES('stored_blob_bytes',"
          " (SELECT COALESCE(SUM(size_bytes), 0) FROM blobs));");
    case 6:
      TRY(add_slot_columns(db, "cloud_backups"));
      return db.execute(
          "CREATE INDEX IF NOT EXISTS cloud_backups_expiry ON cloud_backups(expires_at, "
          "size_bytes);");
    case 7:
      TRY(add_slot_columns(db, "device_lists"));
      TRY(add_slot_columns(db, "group_relays"));
      return db.execute(
          "CREATE INDEX IF NOT EXISTS device_lists_expiry ON device_lists(expires_at, "
          "size_bytes);"
          "CREATE INDEX IF NOT EXISTS group_relays_expiry ON group_relays(expires_at, "
          "size_bytes);");
    case 8:
      TRY(add_column(db, {"mailboxes", "read_token_epoch", "INTEGER"}));
      return add_column(db, {"mailboxes", "read_token_epochs", "INTEGER"});
    case 9:
      TRY(add_column(db, {"mailboxes", "last_seen_at", "INTEGER NOT NULL DEFAULT 0"}));
      return db.execute("UPDATE mailboxes SET last_seen_at = created_at WHERE last_seen_at = 0;");
    case 10:
      return add_column(db, {"prekey_bundles", "valid_until_height", "INTEGER NOT NULL DEFAULT 0"});
    case 11:
      return add_column(db, {"envelopes", "retry_token_hash", "BLOB"});
    case 12:
      // A mailbox's poll walks this index in its order, and its row count is kept beside its
      // byte total (and the relay's beside its byte counter), so that neither a poll nor an
      // admission reads more rows as the mailbox fills. The counts are taken once, here, in
      // the step's transaction; the index is built first so that each mailbox's count reads
      // only its own rows.
      TRY(add_column(db, {"mailboxes", "envelope_count", "INTEGER NOT NULL DEFAULT 0"}));
      TRY(db.execute(kEnvelopeOrderIndex));
      return db.execute(
          "UPDATE mailboxes SET envelope_count ="
          " (SELECT COUNT(*) FROM envelopes e WHERE e.mailbox_id = mailboxes.id);"
          "INSERT OR REPLACE INTO relay_accounting(key, value) VALUES('held_envelopes',"
          " (SELECT COUNT(*) FROM envelopes));");
    case 13:
      // The sweep reads only what expired, through these indexes, instead of walking each
      // table (a blob's expiry sits behind its bytes, so a walk of blobs read every blob); and
      // registration checks the mailbox cap against a kept count, taken here once.
      TRY(db.execute(kEnvelopeExpiryIndex));
      return db.execute(
          "CREATE INDEX IF NOT EXISTS envelope_acks_age ON envelope_acks(acked_at);"
          "CREATE INDEX IF NOT EXISTS blobs_expiry ON blobs(expires_at, size_bytes);"
          "CREATE INDEX IF NOT EXISTS spent_tokens_age ON spent_tokens(spent_at);"
          "INSERT OR REPLACE INTO relay_accounting(key, value) VALUES('registered_mailboxes',"
          " (SELECT COUNT(*) FROM mailboxes));");
    case 14:
      // Envelopes keep their bytes as bytes (stored_envelope.h) instead of the wire's JSON text,
      // a quarter of the room; and every cap on prekeys and slots reads kept totals, taken here
      // once, instead of summing its tables on each request.
      if (TRY(has_column(db, "envelopes", "envelope_json"))) TRY(rebuild_envelopes(db));
      return db.execute(object_totals_sql());
    case 15:
      // The roster peers' descriptors, one row per relay, so that accepting one writes its own
      // row instead of the whole array under the writer's lock.
      return split_descriptor_array(db);
    default:
      return base::ok();  // 1 to 3: their columns are the early additions
  }
}

sqlite::Result<void> enter_version(sqlite::Connection& db, int64_t v) {
  auto tx = TRY(sqlite::Transaction::begin(db));
  TRY(run_step(db, v));
  TRY(db.execute("PRAGMA user_version = " + std::to_string(v) + ";"));
  return tx.commit();
}

// Bundles stored before an owner's poll refreshed them get credit for the owner's last activity.
sqlite::Result<void> backfill_owner_activity(sqlite::Connection& db) {
  auto tx = TRY(sqlite::Transaction::begin(db, sqlite::TransactionKind::Deferred));
  auto marker =
      TRY(query_int64(db, "SELECT 1 FROM relay_meta WHERE key = ?1;", kOwnerActivityMarker));
  if (!marker) {
    TRY(db.execute(
        "UPDATE prekey_bundles SET updated_at ="
        " (SELECT m.last_seen_at FROM mailboxes m WHERE m.id = prekey_bundles.mailbox_id)"
        " WHERE EXISTS (SELECT 1 FROM mailboxes m WHERE m.id = prekey_bundles.mailbox_id"
        " AND m.last_seen_at > prekey_bundles.updated_at);"
        "INSERT OR REPLACE INTO relay_meta(key, value) VALUES('prekey_owner_activity_v1', "
        "X'01');"));
  }
  return tx.commit();
}

sqlite::Result<void> add_generation_floor(sqlite::Connection& db) {
  auto tx = TRY(sqlite::Transaction::begin(db, sqlite::TransactionKind::Deferred));
  if (!TRY(has_column(db, "mailboxes", "prekey_generation_floor"))) {
    TRY(db.execute(
        "ALTER TABLE mailboxes ADD COLUMN prekey_generation_floor INTEGER NOT NULL DEFAULT 0;"
        "UPDATE mailboxes SET prekey_generation_floor = COALESCE("
        " (SELECT b.generation FROM prekey_bundles b WHERE b.mailbox_id = mailboxes.id), 0);"));
  }
  return tx.commit();
}

// Every table as this build creates it, each IF NOT EXISTS.
const std::string& creation_batch() {
  static const std::string batch = std::string(kCreateTables) +
                                   "CREATE TABLE IF NOT EXISTS envelopes " +
                                   std::string(kEnvelopeColumns) + ";";
  return batch;
}

sqlite::Result<void> migrate(sqlite::Connection& db, int64_t version) {
  {
    auto tx = TRY(sqlite::Transaction::begin(db));
    TRY(db.execute(creation_batch()));
    TRY(tx.commit());
  }
  for (const auto& column : kEarlyColumns) TRY(add_column(db, column));
  // user_version is never negative in a file this relay wrote; treat one that is as empty.
  for (int64_t v = std::max<int64_t>(version, 0) + 1; v <= kSchemaVersion; ++v) {
    TRY(enter_version(db, v));
  }
  TRY(backfill_owner_activity(db));
  return add_generation_floor(db);
}

}  // namespace

base::Result<int64_t, RelayStoreError> check_schema_version(sqlite::Connection& db) {
  auto version = TRY(store_error(query_int64(db, "PRAGMA user_version;")));
  int64_t found = version.value_or(0);
  if (found > kSchemaVersion) {
    return base::fail(RelayStoreError::schema_too_new(found, kSchemaVersion));
  }
  return found;
}

bool is_relay_table(std::string_view name) {
  // "handles" belonged to an early schema; the ladder drops it.
  if (name == "handles" || name.starts_with("sqlite_")) return true;
  constexpr std::string_view kCreate = "CREATE TABLE IF NOT EXISTS ";
  const std::string_view batch = creation_batch();
  for (size_t at = batch.find(kCreate); at != std::string_view::npos;
       at = batch.find(kCreate, at + 1)) {
    std::string_view rest = batch.substr(at + kCreate.size());
    if (rest.substr(0, rest.find(' ')) == name) return true;
  }
  return false;
}

base::Result<void, RelayStoreError> apply_schema(sqlite::Connection& db, int64_t version) {
  return store_error(migrate(db, version));
}

}  // namespace messenger_relay_store::detail
