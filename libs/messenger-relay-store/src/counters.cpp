#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <charconv>
#include <iterator>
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

// "UPDATE OR FAIL relay_accounting SET value = value + CASE key WHEN ?1 THEN ?2 ... END WHERE
// key IN (?1, ...);" for `n` counters.
std::string add_to_counters_sql(size_t n) {
  std::string cases, keys;
  for (size_t i = 0; i < n; ++i) {
    cases += " WHEN ?" + std::to_string(2 * i + 1) + " THEN ?" + std::to_string(2 * i + 2);
    keys += (i ? ", ?" : "?") + std::to_string(2 * i + 1);
  }
  return "UPDATE OR FAIL relay_accounting SET value = value + CASE key" + cases +
         " END WHERE key IN (" + keys + ");";
}

}  // namespace

sqlite::Result<void> RelayStore::add_to_counter(std::string_view key, int64_t delta) {
  return add_to_counters({{key, delta}});
}

sqlite::Result<void> RelayStore::add_to_counters(std::initializer_list<CounterDelta> deltas) {
  return add_to_counters(deltas.begin(), deltas.size());
}

sqlite::Result<void> RelayStore::add_to_counters(const CounterDelta* deltas, size_t count) {
  // Usually the one statement. Neither statement can fail after it wrote a row (OR FAIL, OR
  // IGNORE), so SQLite keeps no statement journal for them: inside the writer's batch every
  // page a statement journal holds is one more page encryption, and the counters' pages are
  // written by every job.
  static const std::string kSql[] = {add_to_counters_sql(1), add_to_counters_sql(2),
                                     add_to_counters_sql(3), add_to_counters_sql(4)};
  if (count == 0 || count > std::size(kSql)) {
    return base::fail(sqlite::Error{SQLITE_MISUSE, "counters changed in one statement: 1 to 4"});
  }
  auto add = TRY(db_.cached(kSql[count - 1]));
  int index = 1;
  for (size_t i = 0; i < count; ++i) {
    TRY(add->bind_text(index++, deltas[i].first));
    TRY(add->bind_int64(index++, deltas[i].second));
  }
  TRY(add->run());
  if (db_.changes() == int64_t(count)) return base::ok();
  // A counter's first change creates its row; those that exist took their delta above.
  auto create =
      TRY(db_.cached("INSERT OR IGNORE INTO relay_accounting(key, value) VALUES(?1, ?2);"));
  for (size_t i = 0; i < count; ++i) {
    create->reset();
    TRY(create->bind_text(1, deltas[i].first));
    TRY(create->bind_int64(2, deltas[i].second));
    TRY(create->run());
  }
  return base::ok();
}

RelayResult<void> RelayStore::bump_each_at_commit(std::initializer_list<CounterDelta> deltas) {
  return internal(add_to_counters_at_commit(deltas));
}

sqlite::Result<void> RelayStore::add_to_counters_at_commit(
    std::initializer_list<CounterDelta> deltas) {
  if (!batch_open_) return add_to_counters(deltas);
  batch_counters_.insert(batch_counters_.end(), deltas.begin(), deltas.end());
  return base::ok();
}

sqlite::Result<void> RelayStore::write_batch_counters() {
  // Summed per counter, in the order first met; each statement takes up to four of them.
  std::vector<CounterDelta> sums;
  for (const auto& [key, delta] : batch_counters_) {
    // Captured by name: clang 14 cannot capture a structured binding.
    auto sum = std::find_if(sums.begin(), sums.end(),
                            [&key = key](const auto& s) { return s.first == key; });
    if (sum == sums.end()) {
      sums.push_back({key, delta});
    } else {
      sum->second += delta;
    }
  }
  batch_counters_.clear();
  for (size_t first = 0; first < sums.size(); first += 4) {
    TRY(add_to_counters(sums.data() + first, std::min<size_t>(4, sums.size() - first)));
  }
  return base::ok();
}

RelayResult<void> RelayStore::bump(std::string_view key, int64_t delta) {
  return internal(add_to_counter(key, delta));
}

RelayResult<void> RelayStore::bump_each(std::initializer_list<CounterDelta> deltas) {
  return internal(add_to_counters(deltas));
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
  // The store never changes its page size, so the size check of every admission reads only
  // the page count.
  if (!page_size_) {
    page_size_ = TRY(internal(read_size_pragma(db_, "PRAGMA page_size;", kFallbackPageSize)));
  }
  int64_t page_size = *page_size_;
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
  // The window's count, or nothing before its first use.
  auto read = [&]() -> sqlite::Result<std::optional<int64_t>> {
    auto statement =
        TRY(db_.cached("SELECT count FROM rate_limits WHERE key = ?1 AND window_start = ?2;"));
    TRY(statement->bind_text(1, key));
    TRY(statement->bind_int64(2, window_start));
    if (!TRY(statement->step())) return std::optional<int64_t>();
    return std::optional(statement->column_int64(0));
  };
  auto row = TRY(internal(read()));
  uint64_t spent = uint64_t(row.value_or(0));
  // count + cost > limit, without the sum wrapping around.
  if (cost > limit || spent > limit - cost) return false;
  uint64_t total = spent + cost;
  if (total > uint64_t(std::numeric_limits<int64_t>::max())) return false;
  // As the counters: one-row statements without a statement journal; the read above says
  // which of the two the window needs.
  auto write = [&]() -> sqlite::Result<void> {
    auto statement = TRY(db_.cached(
        row ? "UPDATE OR FAIL rate_limits SET count = ?3 WHERE key = ?1 AND window_start = ?2;"
            : "INSERT OR FAIL INTO rate_limits(key, window_start, count) VALUES(?1, ?2, ?3);"));
    TRY(statement->bind_text(1, key));
    TRY(statement->bind_int64(2, window_start));
    TRY(statement->bind_int64(3, int64_t(total)));
    return statement->run();
  };
  TRY(internal(write()));
  return true;
}

}  // namespace messenger_relay_store
