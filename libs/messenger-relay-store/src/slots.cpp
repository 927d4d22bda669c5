#include <algorithm>

#include "db.h"
#include "messenger_relay_store/conventions.h"
#include "messenger_relay_store/relay_store.h"
#include "object_limits.h"
#include "object_totals.h"
#include "write_unit.h"

namespace messenger_relay_store {

using detail::internal;

namespace {

// The statements of one slot table. `write` binds the key, bytes, updated_at, size_bytes and
// expires_at as ?1 to ?5 (and the device list's version as ?6) and replaces the whole row.
struct SlotTable {
  std::string_view read;      // bytes, expires_at of key ?1
  std::string_view refresh;   // expires_at = ?2 for key ?1
  detail::SlotTotals totals;  // the table's kept row count and byte sum
  std::string_view size;      // size_bytes of key ?1
  std::string_view write;
};

constexpr SlotTable kDeviceLists = {
    "SELECT bytes, expires_at FROM device_lists WHERE account_hex = ?1;",
    "UPDATE device_lists SET expires_at = ?2 WHERE account_hex = ?1;",
    detail::kDeviceListTotals,
    "SELECT size_bytes FROM device_lists WHERE account_hex = ?1;",
    "INSERT OR REPLACE INTO device_lists(account_hex, bytes, updated_at, size_bytes, expires_at,"
    " version) VALUES(?1, ?2, ?3, ?4, ?5, ?6);",
};

constexpr SlotTable kGroupRelays = {
    "SELECT bytes, expires_at FROM group_relays WHERE group_id = ?1;",
    "UPDATE group_relays SET expires_at = ?2 WHERE group_id = ?1;",
    detail::kGroupRelayTotals,
    "SELECT size_bytes FROM group_relays WHERE group_id = ?1;",
    "INSERT OR REPLACE INTO group_relays(group_id, bytes, updated_at, size_bytes, expires_at)"
    " VALUES(?1, ?2, ?3, ?4, ?5);",
};

constexpr SlotTable kCloudBackups = {
    "SELECT bytes, expires_at FROM cloud_backups WHERE backup_id = ?1;",
    "UPDATE cloud_backups SET expires_at = ?2 WHERE backup_id = ?1;",
    detail::kCloudBackupTotals,
    "SELECT size_bytes FROM cloud_backups WHERE backup_id = ?1;",
    "INSERT OR REPLACE INTO cloud_backups(backup_id, bytes, updated_at, size_bytes, expires_at)"
    " VALUES(?1, ?2, ?3, ?4, ?5);",
};

sqlite::Result<int64_t> kept_total(sqlite::Connection& db, std::string_view key) {
  auto value =
      TRY(detail::query_int64(db, "SELECT value FROM relay_accounting WHERE key = ?1;", key));
  return value.value_or(0);
}

// The size of the key's row, when it has one, and whether a write of `length` bytes under the
// key keeps the table within its row and byte caps, read from the table's kept totals.
struct SlotFit {
  std::optional<int64_t> existing;
  bool fits = false;
};

sqlite::Result<SlotFit> slot_fit(sqlite::Connection& db, const SlotTable& table,
                                 std::string_view key, int64_t length, int64_t byte_cap) {
  int64_t rows = TRY(kept_total(db, table.totals.rows));
  int64_t bytes = TRY(kept_total(db, table.totals.bytes));
  SlotFit fit;
  fit.existing = TRY(detail::query_int64(db, table.size, key));
  int64_t rows_after = fit.existing ? rows : rows + 1;
  int64_t bytes_after = bytes + length - std::max<int64_t>(fit.existing.value_or(0), 0);
  fit.fits = rows_after <= kMaxSlotRows && bytes_after <= byte_cap;
  return fit;
}

bool valid_id(std::string_view id) { return !id.empty() && id.size() <= kMaxSlotIdBytes; }

// `db` is the store's connection, handed in by the store's own operations.
RelayResult<int64_t> write_slot(RelayStore& store, sqlite::Connection& db, const SlotTable& table,
                                std::string_view key, base::ByteView bytes,
                                std::optional<int64_t> version, int64_t now) {
  if (!valid_id(key)) return base::fail(RelayError::Malformed);
  if (bytes.empty() || bytes.size() > store.limits().max_attachment_bytes) {
    return base::fail(RelayError::TooLarge);
  }
  if (version) {
    auto stored = TRY(internal(
        detail::query_int64(db, "SELECT version FROM device_lists WHERE account_hex = ?1;", key)));
    if (stored && *stored > *version) return base::fail(RelayError::Unauthorized);
  }
  TRY(store.check_db_cap_for(0));
  const int64_t length = int64_t(bytes.size());
  const SlotFit fit =
      TRY(internal(slot_fit(db, table, key, length, detail::object_byte_cap(store.limits()))));
  if (!fit.fits) {
    TRY(store.bump("rejected_quota", 1));
    return base::fail(RelayError::QuotaExceeded);
  }
  const int64_t updated = floor_to_minute(now);
  const int64_t expires = detail::add_saturating(updated, kSlotLifeSecs);
  auto write = [&]() -> sqlite::Result<void> {
    auto statement = TRY(db.prepare(table.write));
    TRY(statement.bind_text(1, key));
    TRY(statement.bind_blob(2, bytes));
    TRY(statement.bind_int64(3, updated));
    TRY(statement.bind_int64(4, length));
    TRY(statement.bind_int64(5, expires));
    if (version) TRY(statement.bind_int64(6, *version));
    return statement.run();
  };
  // The row and the table's totals go in together.
  auto unit = TRY(internal(detail::WriteUnit::begin(store, db)));
  TRY(internal(write()));
  TRY(store.bump_each({{table.totals.rows, fit.existing ? 0 : 1},
                       {table.totals.bytes, length - fit.existing.value_or(0)}}));
  TRY(internal(unit.commit()));
  return expires;
}

RelayResult<std::optional<SlotRead>> read_slot(sqlite::Connection& db, const SlotTable& table,
                                               std::string_view key, int64_t now, bool refresh) {
  auto select = [&]() -> sqlite::Result<std::optional<SlotRead>> {
    auto snapshot = TRY(detail::ReadUnit::begin(db));
    std::optional<SlotRead> found;
    {
      auto statement = TRY(db.prepare(table.read));
      TRY(statement.bind_text(1, key));
      if (TRY(statement.step()))
        found = SlotRead{statement.column_blob(0), statement.column_int64(1)};
    }
    TRY(snapshot.commit());
    return found;
  };
  auto slot = TRY(internal(select()));
  if (!slot) return slot;
  // The row stays until the sweep removes it.
  if (slot->expires_at <= now) return base::fail(RelayError::Expired);
  if (!refresh) return slot;
  const int64_t deadline = detail::add_saturating(floor_to_minute(now), kSlotLifeSecs);
  if (deadline <= slot->expires_at) return slot;
  auto extend = [&]() -> sqlite::Result<void> {
    auto statement = TRY(db.prepare(table.refresh));
    TRY(statement.bind_text(1, key));
    TRY(statement.bind_int64(2, deadline));
    return statement.run();
  };
  TRY(internal(extend()));
  slot->expires_at = deadline;
  return slot;
}

}  // namespace

RelayResult<int64_t> RelayStore::put_device_list(std::string_view account, base::ByteView bytes,
                                                 int64_t version, int64_t now) {
  return write_slot(*this, db_, kDeviceLists, account, bytes, version, now);
}

RelayResult<int64_t> RelayStore::put_group_relay(std::string_view group_id, base::ByteView bytes,
                                                 int64_t now) {
  return write_slot(*this, db_, kGroupRelays, group_id, bytes, std::nullopt, now);
}

RelayResult<int64_t> RelayStore::put_cloud_backup(std::string_view backup_id, base::ByteView bytes,
                                                  int64_t now) {
  return write_slot(*this, db_, kCloudBackups, backup_id, bytes, std::nullopt, now);
}

RelayResult<std::optional<base::Bytes>> RelayStore::get_device_list(std::string_view account,
                                                                    int64_t now) {
  auto slot = TRY(read_slot(db_, kDeviceLists, account, now, false));
  if (!slot) return std::optional<base::Bytes>();
  return std::optional<base::Bytes>(std::move(slot->bytes));
}

RelayResult<std::optional<base::Bytes>> RelayStore::get_group_relay(std::string_view group_id,
                                                                    int64_t now) {
  auto slot = TRY(read_slot(db_, kGroupRelays, group_id, now, false));
  if (!slot) return std::optional<base::Bytes>();
  return std::optional<base::Bytes>(std::move(slot->bytes));
}

RelayResult<std::optional<SlotRead>> RelayStore::get_cloud_backup_with_deadline(
    std::string_view backup_id, int64_t now) {
  return read_slot(db_, kCloudBackups, backup_id, now, true);
}

}  // namespace messenger_relay_store
