#include <charconv>
#include <limits>

#include "db.h"
#include "messenger_relay_store/relay_store.h"

namespace messenger_relay_store {

using detail::internal;
using detail::query_int64;
using detail::store_error;

namespace {

// The page size assumed when the database answers one that cannot be read.
constexpr int64_t kFallbackPageSize = 4096;

// An integer pragma; a text answer is trimmed and read as a decimal with an optional sign.
sqlite::Result<int64_t> read_size_pragma(sqlite::Connection& db, std::string_view sql,
                                         int64_t fallback) {
  auto statement = TRY(db.cached(sql));
  if (!TRY(statement->step())) return fallback;
  if (statement->column_type(0) != sqlite::ColumnType::Text) return statement->column_int64(0);
  std::string text = statement->column_text(0);
  auto first = text.find_first_not_of(" \t\r\n");
  auto last = text.find_last_not_of(" \t\r\n");
  if (first == std::string::npos) return fallback;
  std::string_view digits(text.data() + first, last - first + 1);
  if (digits.front() == '+') {
    digits.remove_prefix(1);
    if (digits.empty() || digits.front() == '-') return fallback;
  }
  int64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return fallback;
  return value;
}

}  // namespace

sqlite::Result<void> RelayStore::add_to_counter(std::string_view key, int64_t delta) {
  // Only one statement of the two writes. Both are one-row statements that fail (OR FAIL)
  // before they write anything, so SQLite keeps no statement journal for them: inside the
  // writer's batch every page a statement journal holds is one more page encryption, and the
  // counters' pages are written by every job.
  auto add =
      TRY(db_.cached("UPDATE OR FAIL relay_accounting SET value = value + ?2 WHERE key = ?1;"));
  TRY(add->bind_text(1, key));
  TRY(add->bind_int64(2, delta));
  TRY(add->run());
  if (db_.changes() > 0) return base::ok();
  auto create = TRY(db_.cached("INSERT OR FAIL INTO relay_accounting(key, value) VALUES(?1, ?2);"));
  TRY(create->bind_text(1, key));
  TRY(create->bind_int64(2, delta));
  return create->run();
}

RelayResult<void> RelayStore::bump(std::string_view key, int64_t delta) {
  return internal(add_to_counter(key, delta));
}

StoreResult<void> RelayStore::bump_counter(std::string_view key, int64_t delta) {
  return store_error(add_to_counter(key, delta));
}

StoreResult<Accounting> RelayStore::accounting() {
  auto read = [&](std::string_view key) -> StoreResult<int64_t> {
    auto value = TRY(
        store_error(query_int64(db_, "SELECT value FROM relay_accounting WHERE key = ?1;", key)));
    return value.value_or(0);
  };
  Accounting out;
  out.accepted_envelopes = TRY(read("accepted_envelopes"));
  out.delivered_envelopes = TRY(read("delivered_envelopes"));
  out.stored_bytes = TRY(read("stored_bytes"));
  out.stored_blob_bytes = TRY(read("stored_blob_bytes"));
  out.expired_envelopes = TRY(read("expired_envelopes"));
  out.rejected_quota = TRY(read("rejected_quota"));
  return out;
}

RelayResult<uint64_t> RelayStore::db_size_bytes() {
  int64_t pages = TRY(internal(read_size_pragma(db_, "PRAGMA page_count;", 0)));
  int64_t page_size = TRY(internal(read_size_pragma(db_, "PRAGMA page_size;", kFallbackPageSize)));
  if (pages <= 0 || page_size <= 0) return uint64_t(0);
  uint64_t size = 0;
  if (__builtin_mul_overflow(uint64_t(pages), uint64_t(page_size), &size)) {
    return std::numeric_limits<uint64_t>::max();
  }
  return size;
}

RelayResult<void> RelayStore::check_db_cap_for(uint64_t need) {
  uint64_t cap = limits_.max_db_bytes;
  if (cap == 0) return base::ok();
  uint64_t size = TRY(db_size_bytes());
  if (size < cap && need <= cap - size) return base::ok();
  TRY(bump("rejected_quota", 1));
  return base::fail(RelayError::QuotaExceeded);
}

RelayResult<bool> RelayStore::rate_check(std::string_view key, int64_t now, int64_t window_secs,
                                         uint64_t limit, uint64_t cost) {
  if (window_secs == 0) return true;
  // A negative window has no meaning (and INT64_MIN % -1 would trap).
  if (window_secs < 0) return base::fail(RelayError::Internal);
  int64_t window_start = now - now % window_secs;
  auto read = [&]() -> sqlite::Result<int64_t> {
    auto statement =
        TRY(db_.cached("SELECT count FROM rate_limits WHERE key = ?1 AND window_start = ?2;"));
    TRY(statement->bind_text(1, key));
    TRY(statement->bind_int64(2, window_start));
    return TRY(statement->step()) ? statement->column_int64(0) : 0;
  };
  uint64_t spent = uint64_t(TRY(internal(read())));
  // count + cost > limit, without the sum wrapping around.
  if (cost > limit || spent > limit - cost) return false;
  uint64_t total = spent + cost;
  if (total > uint64_t(std::numeric_limits<int64_t>::max())) return false;
  // As the counters: one-row statements without a statement journal.
  auto write = [&]() -> sqlite::Result<void> {
    auto update = TRY(db_.cached(
        "UPDATE OR FAIL rate_limits SET count = ?3 WHERE key = ?1 AND window_start = ?2;"));
    TRY(update->bind_text(1, key));
    TRY(update->bind_int64(2, window_start));
    TRY(update->bind_int64(3, int64_t(total)));
    TRY(update->run());
    if (db_.changes() > 0) return base::ok();
    auto insert = TRY(db_.cached(
        "INSERT OR FAIL INTO rate_limits(key, window_start, count) VALUES(?1, ?2, ?3);"));
    TRY(insert->bind_text(1, key));
    TRY(insert->bind_int64(2, window_start));
    TRY(insert->bind_int64(3, int64_t(total)));
    return insert->run();
  };
  TRY(internal(write()));
  return true;
}

}  // namespace messenger_relay_store
