/*
 * Runs the same checks over three tables of the relay store that keep one blob per id until a
 * deadline: device lists, group relays and cloud backups. slot_kinds() wraps their differing calls
 * in a common put and get, and most tests loop over it with a fresh store per kind. A put returns
 * the new deadline, a year after the write's minute. What sets a kind apart has its own test:
 * device lists carry a version, and reading a backup extends its life.
 */
#include <gtest/gtest.h>

#include <functional>

#include "objects_test_util.h"

namespace {

using namespace relay_objects_test;

// 365 days in seconds. It is a whole number of minutes, so adding it to kMinute gives a rounded
// time again.
constexpr int64_t kYear = 31536000;

// The three slot kinds through one face: write, read, and the table behind them.
struct SlotKind {
  // Also used to build SQL and to pick column names, so it must match the real table name.
  const char* table;
  std::function<messenger_relay_store::RelayResult<int64_t>(RelayStore&, std::string_view,
                                                            base::ByteView, int64_t)>
      put;
  // An id that was never written gives an empty optional; a slot past its deadline gives an error.
  std::function<messenger_relay_store::RelayResult<std::optional<base::Bytes>>(
      RelayStore&, std::string_view, int64_t)>
      get;
};

std::vector<SlotKind> slot_kinds() {
  return {
      {"device_lists",
       [](RelayStore& s, std::string_view k, base::ByteView b, int64_t t) {
         // The version is fixed at 1. Overwriting still works because an equal version is
         // accepted.
         return s.put_device_list(k, b, 1, t);
       },
       [](RelayStore& s, std::string_view k, int64_t t) { return s.get_device_list(k, t); }},
      {"group_relays",
       [](RelayStore& s, std::string_view k, base::ByteView b, int64_t t) {
         return s.put_group_relay(k, b, t);
       },
       [](RelayStore& s, std::string_view k, int64_t t) { return s.get_group_relay(k, t); }},
      {"cloud_backups",
       [](RelayStore& s, std::string_view k, base::ByteView b, int64_t t) {
         return s.put_cloud_backup(k, b, t);
       },
       [](RelayStore& s, std::string_view k,
          int64_t t) -> messenger_relay_store::RelayResult<std::optional<base::Bytes>> {
         // This read can move the backup's deadline, which the other two getters do not do. Only
         // the bytes are passed on.
         auto slot = TRY(s.get_cloud_backup_with_deadline(k, t));
         if (!slot) return std::optional<base::Bytes>();
         return std::optional<base::Bytes>(slot->bytes);
       }},
  };
}

TEST(RelayStoreSlots, WriteOverwriteAndReadUntilTheDeadline) {
  for (const auto& kind : slot_kinds()) {
    SCOPED_TRACE(kind.table);
    auto store = memory_store();
    base::Bytes first(300, 0x01), second(200, 0x02);
    EXPECT_EQ(MUST(kind.put(store, "slot", first, kNow)), kMinute + kYear);
    EXPECT_EQ(MUST(kind.get(store, "slot", kNow)), first);
    const int64_t later = kNow + 3600;
    // The deadline is counted from the latest write, so overwriting an hour later adds an hour.
    EXPECT_EQ(MUST(kind.put(store, "slot", second, later)), kMinute + 3600 + kYear);
    EXPECT_EQ(MUST(kind.get(store, "slot", later)), second);
    EXPECT_EQ(MUST(kind.get(store, "other", later)), std::nullopt);
    // A read at the deadline finds it expired (and refreshes nothing); a second earlier it is
    // still there.
    EXPECT_EQ(kind.get(store, "slot", kMinute + 3600 + kYear).error(), RelayError::Expired);
    // Reading in this order matters for backups: a successful read first would have moved the
    // deadline, and the read at the old one would no longer be expired. It also shows that the
    // refused read did not delete the slot.
    EXPECT_EQ(MUST(kind.get(store, "slot", kMinute + 3600 + kYear - 1)), second);
  }
}

TEST(RelayStoreSlots, RefusesBadIdsAndSizesWithoutCounting) {
  auto limits = object_limits();
  // Lowered so that the size cases stay small; the cap on a slot's bytes follows this limit.
  limits.max_attachment_bytes = 1000;
  struct Case {
    const char* name;
    std::string id;
    size_t length;
    std::optional<RelayError> error;
  } cases[] = {
      {"empty id", "", 10, RelayError::Malformed},
      {"id of 128 bytes", std::string(128, 'k'), 10, std::nullopt},
      {"id of 129 bytes", std::string(129, 'k'), 10, RelayError::Malformed},
      {"empty bytes", "k", 0, RelayError::TooLarge},
      {"bytes at the cap", "k", 1000, std::nullopt},
      {"one byte over the cap", "k", 1001, RelayError::TooLarge},
  };
  for (const auto& kind : slot_kinds()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(kind.table) + ": " + c.name);
      auto store = memory_store(limits);
      // An empty blob is refused with the same TooLarge as an oversized one. The limits themselves
      // are allowed: 128 bytes of id, 1000 bytes of content.
      auto written = kind.put(store, c.id, base::Bytes(c.length, 0x09), kNow);
      if (c.error) {
        EXPECT_EQ(written.error(), *c.error);
      } else {
        EXPECT_TRUE(written.has_value());
      }
      EXPECT_EQ(rejected_quota(store), 0);
    }
  }
}

TEST(RelayStoreSlots, DeviceListVersionNeverGoesBack) {
  auto store = memory_store();
  base::Bytes v5(10, 5), v5b(10, 55), v4(10, 4), v3(10, 3), v6(10, 6);
  MUST(store.put_device_list("acct", v4, 4, kNow));
  MUST(store.put_device_list("acct", v5, 5, kNow));
  // An equal version replaces the content; only a lower one is refused.
  MUST(store.put_device_list("acct", v5b, 5, kNow));
  EXPECT_EQ(MUST(store.get_device_list("acct", kNow)), v5b);
  EXPECT_EQ(store.put_device_list("acct", v3, 3, kNow).error(), RelayError::Unauthorized);
  EXPECT_EQ(MUST(store.get_device_list("acct", kNow)), v5b);
  MUST(store.put_device_list("acct", v6, 6, kNow));
  EXPECT_EQ(MUST(store.get_device_list("acct", kNow)), v6);
  EXPECT_EQ(rejected_quota(store), 0);
}

TEST(RelayStoreSlots, ByteCapIsAnEighthOfTheDatabaseCapPerTable) {
  auto limits = object_limits();
  limits.max_db_bytes = 8 * 1024 * 1024;
  // Raised to the size of the table cap, so that the single-slot limit does not refuse these
  // writes first.
  limits.max_attachment_bytes = 1024 * 1024;
  const int64_t cap = 1024 * 1024;
  for (const auto& kind : slot_kinds()) {
    SCOPED_TRACE(kind.table);
    auto store = memory_store(limits);
    MUST(kind.put(store, "a", base::Bytes(600000, 1), kNow));
    // 1048576 - 600000 + 1 = 448577 bytes, one too many. Unlike prekey rows, slots are charged
    // their content alone, without an overhead.
    EXPECT_EQ(kind.put(store, "b", base::Bytes(cap - 600000 + 1, 2), kNow).error(),
              RelayError::QuotaExceeded);
    EXPECT_EQ(rejected_quota(store), 1);
    MUST(kind.put(store, "b", base::Bytes(cap - 600000, 2), kNow));  // exactly full
    // An overwrite is measured without the bytes it replaces.
    EXPECT_EQ(kind.put(store, "a", base::Bytes(600001, 3), kNow).error(),
              RelayError::QuotaExceeded);
    // Replacing 600000 bytes with as many leaves the total at exactly 1048576, which is allowed.
    MUST(kind.put(store, "a", base::Bytes(600000, 4), kNow));
    EXPECT_EQ(rejected_quota(store), 2);
    // The other tables are measured alone.
    for (const auto& other : slot_kinds()) {
      if (other.table != kind.table) MUST(other.put(store, "a", base::Bytes(600000, 5), kNow));
    }
  }
}

TEST(RelayStoreSlots, RowCapAllowsOverwritesOfAFullTable) {
  for (const auto& kind : slot_kinds()) {
    SCOPED_TRACE(kind.table);
    FileStore file;
    std::string key_column = std::string(kind.table) == "device_lists"   ? "account_hex"
                             : std::string(kind.table) == "group_relays" ? "group_id"
                                                                         : "backup_id";
    std::string version = std::string(kind.table) == "device_lists" ? ", version" : "";
    std::string version_value = version.empty() ? "" : ", 1";
    // Fills the table past the store, as 99999 separate puts would be slow. The far expiry keeps
    // the rows alive at kNow, and the version of 1 matches what put sends, so "k7" can be
    // overwritten later.
    file.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 99999)"
        " INSERT INTO " +
        std::string(kind.table) + "(" + key_column + ", bytes, updated_at, size_bytes, expires_at" +
        version + ") SELECT 'k' || i, X'00', 0, 1, 9000000000" + version_value + " FROM n;");
    // The table's kept totals, as the store's writes would have moved them.
    std::string totals = std::string(kind.table).substr(0, std::string(kind.table).size() - 1);
    // Dropping the final "s" turns device_lists into device_list_rows and device_list_bytes. One
    // value serves both totals because the rows are one byte each. Without this step the store
    // would take the table for empty and never reach its row cap.
    file.exec("UPDATE relay_accounting SET value = 99999 WHERE key IN ('" + totals + "_rows', '" +
              totals + "_bytes');");
    MUST(kind.put(file.store, "last", base::Bytes(1, 1), kNow));  // the 100000th row
    EXPECT_EQ(kind.put(file.store, "one too many", base::Bytes(1, 1), kNow).error(),
              RelayError::QuotaExceeded);
    EXPECT_EQ(rejected_quota(file.store), 1);
    // The table is full, but an existing id needs no new row.
    EXPECT_EQ(MUST(kind.put(file.store, "k7", base::Bytes(50, 7), kNow)), kMinute + kYear);
    EXPECT_EQ(MUST(kind.get(file.store, "k7", kNow)), base::Bytes(50, 7));
  }
}

TEST(RelayStoreSlots, FullDatabaseRefusesAndCounts) {
  auto limits = object_limits();
  // The size of an empty store, so there is no room for even ten bytes.
  limits.max_db_bytes = MUST(memory_store().db_size_bytes());
  for (const auto& kind : slot_kinds()) {
    SCOPED_TRACE(kind.table);
    auto store = memory_store(limits);
    EXPECT_EQ(kind.put(store, "a", base::Bytes(10, 1), kNow).error(), RelayError::QuotaExceeded);
    EXPECT_EQ(rejected_quota(store), 1);
  }
}

TEST(RelayStoreSlots, BackupDownloadMovesTheDeadlineAYearOut) {
  auto store = memory_store();
  base::Bytes bytes(100, 0x42);
  MUST(store.put_cloud_backup("backup", bytes, kNow));
  // Ten days before its deadline.
  const int64_t download = kNow + kYear - 10 * 86400;
  auto slot = MUST(store.get_cloud_backup_with_deadline("backup", download));
  ASSERT_TRUE(slot.has_value());
  EXPECT_EQ(slot->bytes, bytes);
  // A year from the minute of the download, not a year on top of the old deadline.
  EXPECT_EQ(slot->expires_at, kMinute + kYear - 10 * 86400 + kYear);
  // Again within the same minute: nothing to move.
  auto again = MUST(store.get_cloud_backup_with_deadline("backup", download + 20));
  EXPECT_EQ(again->expires_at, slot->expires_at);
  // The old deadline has passed and the backup is still there.
  EXPECT_TRUE(MUST(store.get_cloud_backup_with_deadline("backup", kMinute + kYear + 5)));
  // Device lists and group relays are not refreshed by reading.
  MUST(store.put_group_relay("group", bytes, kNow));
  // The result is not compared; the read is there to show that it leaves the deadline at kMinute +
  // kYear.
  MUST(store.get_group_relay("group", download));
  EXPECT_EQ(store.get_group_relay("group", kMinute + kYear).error(), RelayError::Expired);
}

}  // namespace
