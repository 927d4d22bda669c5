#include "db.h"

#include <sqlcipher/sqlite3.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "base/log.h"

namespace messenger_relay_store::detail {

namespace {

constexpr auto kRepeatWindow = std::chrono::seconds(60);
// Distinct failures remembered for the repeat window; beyond it the oldest memory is dropped.
constexpr size_t kRememberedFailures = 64;

thread_local RelayError last_kind = RelayError::Internal;

// One line per identical failure and minute, however many requests meet it.
class FailureLog {
 public:
  void note(const std::string& line) {
    auto now = std::chrono::steady_clock::now();
    std::string shown;
    {
      std::lock_guard lock(mutex_);
      auto found = seen_.find(line);
      if (found != seen_.end() && now - found->second.logged < kRepeatWindow) {
        ++found->second.left_out;
        return;
      }
      shown = line;
      if (found != seen_.end() && found->second.left_out > 0) {
        shown += " (and " + std::to_string(found->second.left_out) +
                 " more like it in the minute before)";
      }
      if (found == seen_.end() && seen_.size() >= kRememberedFailures) seen_.clear();
      seen_[line] = Seen{now, 0};
    }
    base::diag("relay-store", shown);
  }

 private:
  struct Seen {
    std::chrono::steady_clock::time_point logged;
    uint64_t left_out = 0;
  };
  std::mutex mutex_;
  std::map<std::string, Seen> seen_;  // guarded by mutex_
};

FailureLog& failure_log() {
  static FailureLog log;
  return log;
}

std::atomic<bool> damage_logged{false};

}  // namespace

RelayError failure_kind(const sqlite::Error& error) {
  switch (error.code) {
    case SQLITE_FULL:
      return RelayError::StorageFull;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return RelayError::StoreDamaged;
    case SQLITE_ERROR:
      // A statement of ours that is wrong fails as it is prepared, with SQLite's own words; a
      // page that fails the cipher's check fails a step with the code's bare text.
      return error.message == sqlite3_errstr(SQLITE_ERROR) ? RelayError::StoreDamaged
                                                           : RelayError::Internal;
    default:
      return RelayError::Internal;
  }
}

// Errors that only say that the transaction was lost already: SQLite rolls one back by itself
// on a full disk or an I/O error, and the savepoints and the commit that follow find none.
bool follows_lost_transaction(const sqlite::Error& error) {
  if (error.code != SQLITE_ERROR) return false;
  for (std::string_view start : {"no such savepoint", "cannot commit - no transaction is active",
                                 "cannot rollback - no transaction is active"}) {
    if (error.message.starts_with(start)) return true;
  }
  return false;
}

RelayError report_failure(const sqlite::Error& error) {
  // Its kind is that of the failure that lost the transaction, already reported.
  if (follows_lost_transaction(error)) return last_kind;
  RelayError kind = failure_kind(error);
  last_kind = kind;
  if (kind != RelayError::StoreDamaged) {
    log_repeated(sqlite::display(error));
  } else if (!damage_logged.exchange(true)) {
    base::diag("relay-store", "the store is damaged (" + sqlite::display(error) +
                                  "): requests that meet the damage are answered 503 \"store "
                                  "damaged\"; stop the relay and restore the file from a backup");
  }
  return kind;
}

RelayError last_failure() { return last_kind; }

void forget_failures() { last_kind = RelayError::Internal; }

void log_repeated(const std::string& line) { failure_log().note(line); }

sqlite::Result<std::optional<int64_t>> query_int64(sqlite::Connection& db, std::string_view sql,
                                                   std::optional<std::string_view> text) {
  auto statement = TRY(db.cached(sql));
  if (text) TRY(statement->bind_text(1, *text));
  if (!TRY(statement->step())) return std::optional<int64_t>();
  return std::optional<int64_t>(statement->column_int64(0));
}

}  // namespace messenger_relay_store::detail
