#include "raw_baseline.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "blake3/blake3.h"
#include "load_requests.h"
#include "messenger_relay_store/relay_store.h"

namespace relay_load::raw {
namespace {

namespace proto = messenger_relay_protocol;
using Clock = std::chrono::steady_clock;

// Runs one cached statement with `bind` binding its parameters.
template <class Bind>
bool run(sqlite::Connection& db, std::string_view sql, Bind bind) {
  auto statement = db.cached(sql);
  return statement && bind(**statement) && (*statement)->run();
}

// The i-th envelope's row, made before the writer takes it. The i-th
// envelope is the (i / 64)-th of connection i % 64, so that the rows spread over the mailboxes as
// those of the relay's enqueue phase do (taking i as the count of each connection put every row
// into one mailbox in 16, and most raw polls found none).
struct Row {
  std::string envelope_id;
  std::string mailbox;
  base::Bytes stored;  // as long as the relay's stored form: 13 bytes before the sealed blob
  base::Bytes nonce;
  int64_t size = 0;  // the charged size
  std::string upload;
};

Row row_of(uint64_t i) {
  const proto::EnqueueRequest request = enqueue_request(int(i % 64), i / 64);
  const proto::Envelope& envelope = request.envelope;
  base::Bytes stored(13, 0x01);
  base::append(stored, envelope.payload.sealed_blob);
  return Row{envelope.header.envelope_id,
             envelope.header.recipient_mailbox,
             std::move(stored),
             envelope.header.nonce,
             int64_t(messenger_relay_store::charged_size(envelope)),
             "upload:" + std::to_string(i)};
}

// Writes the row as the relay's admission does: the envelope, the mailbox's byte total, the
// sender's upload window and the two counters, with none of the admission's checks.
bool insert(sqlite::Connection& db, const Row& row) {
  base::Bytes hash(32, uint8_t(row.envelope_id.size()));
  const int64_t size = row.size;
  return run(db,
             "INSERT INTO envelopes(envelope_id, mailbox_id, envelope, retry_token_hash,"
             " size_bytes, nonce, received_at, expires_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8);",
             [&](sqlite::Statement& st) {
               return st.bind_text(1, row.envelope_id) && st.bind_text(2, row.mailbox) &&
                      st.bind_blob(3, row.stored) && st.bind_blob(4, hash) &&
                      st.bind_int64(5, size) && st.bind_blob(6, row.nonce) &&
                      st.bind_int64(7, 1'800'000'000) && st.bind_int64(8, 1'800'086'400);
             }) &&
         run(db,
             "UPDATE mailboxes SET total_bytes = total_bytes + ?2,"
             " last_seen_at = MAX(last_seen_at, ?3) WHERE id = ?1;",
             [&](sqlite::Statement& st) {
               return st.bind_text(1, row.mailbox) && st.bind_int64(2, size) &&
                      st.bind_int64(3, 1'800'000'000);
             }) &&
         run(db, "INSERT OR REPLACE INTO rate_limits(key, window_start, count) VALUES(?1, ?2, ?3);",
             [&](sqlite::Statement& st) {
               return st.bind_text(1, row.upload) && st.bind_int64(2, 1'799'999'200) &&
                      st.bind_int64(3, size);
             }) &&
         run(db,
             "INSERT OR REPLACE INTO relay_accounting(key, value) VALUES(?1,"
             " COALESCE((SELECT value FROM relay_accounting WHERE key = ?1), 0) + ?2);",
             [&](sqlite::Statement& st) {
               return st.bind_text(1, "accepted_envelopes") && st.bind_int64(2, 1);
             }) &&
         run(db,
             "INSERT OR REPLACE INTO relay_accounting(key, value) VALUES(?1,"
             " COALESCE((SELECT value FROM relay_accounting WHERE key = ?1), 0) + ?2);",
             [&](sqlite::Statement& st) {
               return st.bind_text(1, "stored_bytes") && st.bind_int64(2, size);
             });
}

// Makes the writer's rows on a thread of its own, a few commits ahead of it.
class RowMaker {
 public:
  explicit RowMaker(size_t rows_per_commit)
      : thread_([this, rows_per_commit](std::stop_token stop) { make(stop, rows_per_commit); }) {}
  // Stops the thread, which a wait for room ends at once.
  ~RowMaker() { thread_.request_stop(); }

  // The next commit's rows.
  std::vector<Row> next() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !made_.empty(); });
    std::vector<Row> rows = std::move(made_.front());
    made_.pop_front();
    room_.notify_one();
    return rows;
  }

 private:
  static constexpr size_t kAhead = 4;  // commits made and not yet taken

  void make(std::stop_token stop, size_t rows_per_commit) {
    for (uint64_t i = 0; !stop.stop_requested();) {
      std::vector<Row> rows;
      for (size_t r = 0; r < rows_per_commit; ++r) rows.push_back(row_of(i++));
      std::unique_lock lock(mutex_);
      room_.wait(lock, stop, [&] { return made_.size() < kAhead; });
      made_.push_back(std::move(rows));
      ready_.notify_one();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable_any room_;
  std::deque<std::vector<Row>> made_;
  std::jthread thread_;  // last: stopped before the queue goes
};

}  // namespace

const std::string kDiskKey(32, 'r');

std::optional<sqlite::Connection> open(const File& file) {
  {
    std::optional<base::ByteView> key;
    if (file.key) key = base::as_bytes(*file.key);
    auto store = messenger_relay_store::RelayStore::open(
        file.path, {}, messenger_relay_store::RelayMode::Public, key);
    if (!store) return std::nullopt;
    for (int m = 0; m < kMailboxes; ++m) {
      if (!store->register_mailbox(mailbox_of(uint64_t(m)), kOwner, 1'800'000'000)) {
        return std::nullopt;
      }
    }
  }
  auto db = sqlite::Connection::open(file.path);
  if (!db) return std::nullopt;
  if (file.key) {
    auto digest = blake3::hash(base::as_bytes(*file.key));
    if (!db->set_key(base::Secret<32>(digest))) return std::nullopt;
  }
  if (!db->set_busy_timeout(std::chrono::seconds(5))) return std::nullopt;
  if (!db->execute("PRAGMA secure_delete=ON; PRAGMA synchronous=FULL;")) return std::nullopt;
  return std::move(db).value();
}

uint64_t logical_bytes(const File& file) {
  auto db = sqlite::Connection::open(file.path);
  if (!db) return 0;
  if (file.key && !db->set_key(base::Secret<32>(blake3::hash(base::as_bytes(*file.key))))) return 0;
  auto pragma = [&](std::string_view sql) -> uint64_t {
    auto statement = db->prepare(sql);
    if (!statement || !statement->step().value_or(false)) return 0;
    return uint64_t(std::max<int64_t>(statement->column_int64(0), 0));
  };
  return pragma("PRAGMA page_count;") * pragma("PRAGMA page_size;");
}

namespace {

double thread_cpu_secs() {
  timespec cpu{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
  return double(cpu.tv_sec) + double(cpu.tv_nsec) / 1e9;
}

}  // namespace

double writer_rate(sqlite::Connection& db, size_t rows_per_commit, bool checkpoint,
                   std::chrono::seconds length, double* cpu_per_row) {
  RowMaker maker(rows_per_commit);
  double cpu_started = thread_cpu_secs();
  auto started = Clock::now();
  uint64_t rows = 0;
  while (Clock::now() - started < length && rows < kMaxRequestsPerPhase) {
    std::vector<Row> batch = maker.next();
    if (!db.execute("BEGIN IMMEDIATE;")) return 0;
    for (const Row& row : batch) {
      if (!insert(db, row)) return 0;
    }
    rows += batch.size();
    if (!db.execute("COMMIT;")) return 0;
    if (checkpoint && !db.execute("PRAGMA wal_checkpoint(FULL);")) return 0;
  }
  if (cpu_per_row != nullptr) *cpu_per_row = (thread_cpu_secs() - cpu_started) / double(rows);
  return double(rows) / std::chrono::duration<double>(Clock::now() - started).count();
}

double reader_rate(const File& file, unsigned threads, std::chrono::seconds length) {
  std::atomic<uint64_t> queries = 0;
  std::atomic<bool> failed = false;
  auto started = Clock::now();
  {
    std::vector<std::jthread> readers;
    for (unsigned t = 0; t < threads; ++t) {
      readers.emplace_back([&, t] {
        auto db = sqlite::Connection::open(file.path);
        if (!db) return (void)(failed = true);
        if (file.key && !db->set_key(base::Secret<32>(blake3::hash(base::as_bytes(*file.key))))) {
          return (void)(failed = true);
        }
        // As the relay's readers: a reader that meets a lock (a checkpoint of the writer just
        // before) waits for it rather than failing the baseline.
        if (!db->set_busy_timeout(std::chrono::seconds(5))) return (void)(failed = true);
        for (uint64_t i = 0; Clock::now() - started < length && i < kMaxRequestsPerPhase; ++i) {
          auto statement = db->cached(
              "SELECT size_bytes, envelope FROM envelopes WHERE mailbox_id = ?1"
              " AND expires_at > ?2 ORDER BY received_at, rowid LIMIT 10;");
          std::string mailbox = mailbox_of(t * 31 + i);
          if (!statement || !(*statement)->bind_text(1, mailbox) ||
              !(*statement)->bind_int64(2, 1'800'000'001)) {
            return (void)(failed = true);
          }
          while (true) {
            auto row = (*statement)->step();
            if (!row) return (void)(failed = true);
            if (!*row) break;
            if ((*statement)->column_blob(1).empty()) return (void)(failed = true);
          }
          ++queries;
        }
      });
    }
  }
  if (failed) return 0;
  return double(queries.load()) / std::chrono::duration<double>(Clock::now() - started).count();
}

}  // namespace relay_load::raw
