#include <algorithm>
#include <limits>
#include <map>
#include <string>

#include "db.h"
#include "messenger_relay_store/relay_store.h"
#include "object_limits.h"
#include "object_totals.h"
#include "write_unit.h"

namespace messenger_relay_store {

using detail::store_error;

namespace {

// How long a spent token nonce is kept: 90 days.
constexpr uint64_t kSpentTokenLifeSecs = 7776000;
// Rate rows are kept for this many windows after their window began.
constexpr uint64_t kRateRowWindows = 2;
// Acknowledgement tombstones outlive the message life by this margin.
constexpr uint64_t kTombstoneMarginSecs = 60;

// Runs one statement with ?1 bound to `value`.
sqlite::Result<void> run_at(sqlite::Connection& db, std::string_view sql, int64_t value) {
  auto statement = TRY(db.prepare(sql));
  TRY(statement.bind_int64(1, value));
  return statement.run();
}

// Two integers of the first row of a statement with ?1 bound to `value`.
sqlite::Result<std::pair<int64_t, int64_t>> pair_at(sqlite::Connection& db, std::string_view sql,
                                                    int64_t value) {
  auto statement = TRY(db.prepare(sql));
  TRY(statement.bind_int64(1, value));
  if (!TRY(statement.step())) return std::pair<int64_t, int64_t>(0, 0);
  return std::pair(statement.column_int64(0), statement.column_int64(1));
}

uint64_t times_saturating(uint64_t value, uint64_t factor) {
  uint64_t product = 0;
  if (__builtin_mul_overflow(value, factor, &product)) {
    return std::numeric_limits<uint64_t>::max();
  }
  return product;
}

}  // namespace

StoreResult<AdminStats> RelayStore::admin_stats() {
  auto counters = TRY(accounting());
  auto count = [&](std::string_view sql) -> StoreResult<int64_t> {
    auto value = TRY(store_error(detail::query_int64(db_, sql)));
    return value.value_or(0);
  };
  AdminStats stats;
  // The kept counts: the metrics ask for them on every scrape, and a count walks the whole table.
  stats.total_mailboxes =
      TRY(count("SELECT value FROM relay_accounting WHERE key = 'registered_mailboxes';"));
  stats.stored_envelopes =
      TRY(count("SELECT value FROM relay_accounting WHERE key = 'held_envelopes';"));
  stats.total_prekeys =
      TRY(count("SELECT value FROM relay_accounting WHERE key = 'held_prekeys';"));
  stats.duplicate_receipts =
      TRY(count("SELECT value FROM relay_accounting WHERE key = 'duplicate_receipts';"));
  auto low = TRY(store_error(pair_at(
      db_,
      "SELECT COUNT(*), NULL FROM prekey_bundles b WHERE (SELECT COUNT(*) FROM one_time_prekeys"
      " o WHERE o.mailbox_id = b.mailbox_id) <= ?1;",
      int64_t(limits_.one_time_prekey_low_watermark))));
  stats.low_watermark_mailboxes = low.first;
  stats.stored_bytes = counters.stored_bytes;
  stats.stored_blob_bytes = counters.stored_blob_bytes;
  stats.expired_envelopes = counters.expired_envelopes;
  stats.rejected_quota = counters.rejected_quota;
  stats.accepted_envelopes = counters.accepted_envelopes;
  return stats;
}

StoreResult<uint32_t> RelayStore::cleanup_expired(int64_t now, bool mass_removal_accepted) {
  // Expired envelopes, their mailboxes' byte totals and the counters go in one transaction, so
  // that a failure leaves every total matching the rows that remain. Mailbox totals never go
  // below 0.
  auto sweep_envelopes = [&]() -> sqlite::Result<int64_t> {
    auto tx = TRY(detail::WriteUnit::begin(db_));
    // Only the expired rows are read, through envelopes_expiry: the sweep's cost follows what
    // expired, not what the store holds.
    struct Loss {
      int64_t envelopes = 0;
      int64_t bytes = 0;
    };
    std::map<std::string, Loss> losses;
    int64_t count = 0, bytes = 0;
    {
      auto expired =
          TRY(db_.prepare("SELECT mailbox_id, size_bytes FROM envelopes WHERE expires_at <= ?1;"));
      TRY(expired.bind_int64(1, now));
      while (TRY(expired.step())) {
        Loss& loss = losses[expired.column_text(0)];
        int64_t size = expired.column_int64(1);
        ++loss.envelopes;
        loss.bytes += size;
        ++count;
        bytes += size;
      }
    }
    if (count == 0) return int64_t(0);
    // Each mailbox that loses rows gives up their bytes and their number.
    auto debit =
        TRY(db_.prepare("UPDATE OR FAIL mailboxes SET total_bytes = MAX(0, total_bytes - ?2),"
                        " envelope_count = MAX(0, envelope_count - ?3) WHERE id = ?1;"));
    for (const auto& [mailbox, loss] : losses) {
      debit.reset();
      TRY(debit.bind_text(1, mailbox));
      TRY(debit.bind_int64(2, loss.bytes));
      TRY(debit.bind_int64(3, loss.envelopes));
      TRY(debit.run());
    }
    TRY(run_at(db_, "DELETE FROM envelopes WHERE expires_at <= ?1;", now));
    TRY(add_to_counters({{"stored_bytes", -bytes},
                         {"expired_envelopes", count},
                         {detail::kHeldEnvelopes, -count}}));
    TRY(tx.commit());
    envelope_rows_changed(-count);
    return count;
  };
  auto sweep_blobs = [&]() -> sqlite::Result<void> {
    auto tx = TRY(detail::WriteUnit::begin(db_));
    auto [count, bytes] = TRY(pair_at(
        db_, "SELECT COUNT(*), COALESCE(SUM(size_bytes), 0) FROM blobs WHERE expires_at <= ?1;",
        now));
    if (count == 0) return base::ok();
    TRY(run_at(db_, "DELETE FROM blobs WHERE expires_at <= ?1;", now));
    if (bytes > 0) {
      TRY(add_to_counter("stored_bytes", -bytes));
      TRY(add_to_counter("stored_blob_bytes", -bytes));
    }
    return tx.commit();
  };
  // Expired slots of one table, with its kept totals.
  auto sweep_slots = [&](std::string_view table,
                         const detail::SlotTotals& totals) -> sqlite::Result<void> {
    auto tx = TRY(detail::WriteUnit::begin(db_));
    auto [count, bytes] = TRY(pair_at(db_,
                                      "SELECT COUNT(*), COALESCE(SUM(size_bytes), 0) FROM " +
                                          std::string(table) + " WHERE expires_at <= ?1;",
                                      now));
    if (count == 0) return base::ok();
    TRY(run_at(db_, "DELETE FROM " + std::string(table) + " WHERE expires_at <= ?1;", now));
    TRY(add_to_counters({{totals.rows, -count}, {totals.bytes, -bytes}}));
    return tx.commit();
  };
  // Mailboxes nobody used since `cutoff`: stale bundles with their prekeys, then the prekeys of
  // abandoned mailboxes, then the mailboxes left with nothing at all, in one transaction, which
  // is dropped whole when it would remove more than half of the registered mailboxes at once.
  auto sweep_abandoned = [&](int64_t cutoff) -> sqlite::Result<void> {
    static const std::string kSweptPrekeys =
        " FROM one_time_prekeys WHERE mailbox_id IN (SELECT mailbox_id FROM"
        " prekey_bundles WHERE updated_at <= ?1) OR mailbox_id IN (SELECT m.id FROM"
        " mailboxes m WHERE m.last_seen_at <= ?1 AND m.total_bytes = 0"
        " AND m.envelope_count = 0"
        " AND NOT EXISTS (SELECT 1 FROM envelopes e WHERE e.mailbox_id = m.id)"
        " AND NOT EXISTS (SELECT 1 FROM prekey_bundles b WHERE b.mailbox_id = m.id));";
    auto tx = TRY(detail::WriteUnit::begin(db_, sqlite::TransactionKind::Deferred));
    const int64_t registered =
        TRY(detail::query_int64(db_, "SELECT value FROM relay_accounting WHERE key = ?1;",
                                detail::kRegisteredMailboxes))
            .value_or(0);
    auto [prekeys, prekey_bytes] =
        TRY(pair_at(db_,
                    "SELECT COUNT(*), COALESCE(SUM(" + std::string(detail::kPrekeyRowBytes) +
                        "), 0)" + kSweptPrekeys,
                    cutoff));
    auto [bundles, bundle_bytes] =
        TRY(pair_at(db_,
                    "SELECT COUNT(*), COALESCE(SUM(" + std::string(detail::kBundleRowBytes) +
                        "), 0) FROM prekey_bundles WHERE updated_at <= ?1;",
                    cutoff));
    TRY(run_at(db_, "DELETE" + kSweptPrekeys, cutoff));
    TRY(run_at(db_, "DELETE FROM prekey_bundles WHERE updated_at <= ?1;", cutoff));
    if (prekeys > 0 || bundles > 0) {
      TRY(add_to_counters({{detail::kPrekeyBytes, -(prekey_bytes + bundle_bytes)},
                           {detail::kHeldPrekeys, -prekeys}}));
    }
    TRY(run_at(db_,
               "DELETE FROM mailboxes WHERE last_seen_at <= ?1 AND total_bytes = 0"
               " AND envelope_count = 0 AND NOT EXISTS (SELECT 1 FROM envelopes e WHERE "
               "e.mailbox_id = mailboxes.id)"
               " AND NOT EXISTS (SELECT 1 FROM prekey_bundles b WHERE b.mailbox_id = mailboxes.id)"
               " AND NOT EXISTS (SELECT 1 FROM one_time_prekeys o"
               " WHERE o.mailbox_id = mailboxes.id);",
               cutoff));
    const int64_t removed = db_.changes();
    if (!mass_removal_accepted && removed >= kMassRemovalFloor && 2 * removed > registered) {
      detail::log_repeated(
          "the abandoned-mailbox sweep would remove " + std::to_string(removed) + " of " +
          std::to_string(registered) +
          " mailboxes at once, as only a clock that jumped ahead makes it do; it removed none. "
          "If the relay really was stopped that long, restart it with "
          "TAVRIN_RELAY_ALLOW_CLOCK_JUMP=1");
      return base::ok();
    }
    if (removed > 0) TRY(add_to_counter(detail::kRegisteredMailboxes, -removed));
    return tx.commit();
  };

  int64_t removed = TRY(store_error(sweep_envelopes()));
  TRY(store_error(sweep_blobs()));
  TRY(store_error(run_at(db_, "DELETE FROM invites WHERE expires_at <= ?1;", now)));
  TRY(store_error(sweep_slots("cloud_backups", detail::kCloudBackupTotals)));
  TRY(store_error(sweep_slots("device_lists", detail::kDeviceListTotals)));
  TRY(store_error(sweep_slots("group_relays", detail::kGroupRelayTotals)));
  TRY(store_error(run_at(db_, "DELETE FROM spent_tokens WHERE spent_at <= ?1;",
                         detail::sub_saturating(now, kSpentTokenLifeSecs))));
  TRY(store_error(
      run_at(db_, "DELETE FROM rate_limits WHERE window_start < ?1;",
             detail::sub_saturating(
                 now, times_saturating(limits_.rate_limit_window_secs, kRateRowWindows)))));
  uint64_t tombstone_span = limits_.message_ttl_secs > UINT64_MAX - kTombstoneMarginSecs
                                ? UINT64_MAX
                                : limits_.message_ttl_secs + kTombstoneMarginSecs;
  TRY(store_error(run_at(db_, "DELETE FROM envelope_acks WHERE acked_at <= ?1;",
                         detail::sub_saturating(now, tombstone_span))));
  if (limits_.abandoned_mailbox_ttl_secs != 0) {
    TRY(store_error(
        sweep_abandoned(detail::sub_saturating(now, limits_.abandoned_mailbox_ttl_secs))));
  }
  return uint32_t(std::min<int64_t>(removed, std::numeric_limits<uint32_t>::max()));
}

StoreResult<uint64_t> RelayStore::reclaim() {
  uint64_t before = db_size_bytes().value_or(0);
  TRY(store_error(db_.execute("PRAGMA incremental_vacuum;")));
  // Shrinking the log is a courtesy; the vacuum above is what frees the pages.
  if (auto checkpoint = db_.prepare("PRAGMA wal_checkpoint(TRUNCATE);")) {
    (void)checkpoint->step();
  }
  uint64_t after = db_size_bytes().value_or(0);
  return before > after ? before - after : 0;
}

}  // namespace messenger_relay_store
