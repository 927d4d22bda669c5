// The roster peers' descriptors, one row per relay, and the relay_meta range the harvest reads
// its sequence floors from.
#include "messenger_relay_store/peer_descriptors.h"

#include <sqlcipher/sqlite3.h>

#include <utility>

#include "db.h"
#include "messenger_relay_store/relay_store.h"
#include "write_unit.h"

namespace messenger_relay_store {

using detail::internal;

namespace {

constexpr std::string_view kRowColumns =
    "SELECT relay_key, seq, valid_until_height, descriptor_json FROM peer_descriptors";

PeerDescriptorRow row_of(const sqlite::Statement& statement) {
  return {statement.column_blob(0), uint64_t(statement.column_int64(1)),
          uint32_t(statement.column_int64(2)), statement.column_text(3)};
}

// The first key after every key that starts with `prefix`: its last byte raised by one, bytes of
// 0xff dropped first (none in the texts used here).
std::string past_prefix(std::string_view prefix) {
  std::string end(prefix);
  while (!end.empty() && static_cast<unsigned char>(end.back()) == 0xff) end.pop_back();
  if (!end.empty()) end.back() = char(static_cast<unsigned char>(end.back()) + 1);
  return end;
}

// Commits without flushing the log while it lives, then flushes again: for a transaction of
// its own only, never inside a batch or an open transaction, whose durability is another's.
class UnflushedCommit {
 public:
  static sqlite::Result<UnflushedCommit> begin(sqlite::Connection& db) {
    if (sqlite3_get_autocommit(db.handle()) == 0) return UnflushedCommit(nullptr);
    TRY(detail::run_cached(db, "PRAGMA synchronous=NORMAL;"));
    return UnflushedCommit(&db);
  }
  UnflushedCommit(UnflushedCommit&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  UnflushedCommit(const UnflushedCommit&) = delete;
  UnflushedCommit& operator=(const UnflushedCommit&) = delete;
  UnflushedCommit& operator=(UnflushedCommit&&) = delete;
  ~UnflushedCommit() {
    if (db_ && !detail::run_cached(*db_, "PRAGMA synchronous=FULL;")) {
      base::fatal("relay store: the writer's commits could not be made durable again");
    }
  }

 private:
  explicit UnflushedCommit(sqlite::Connection* db) : db_(db) {}
  sqlite::Connection* db_;
};

}  // namespace

RelayResult<std::vector<PeerDescriptorRow>> RelayStore::peer_descriptors() {
  auto read = [&]() -> sqlite::Result<std::vector<PeerDescriptorRow>> {
    auto snapshot = TRY(detail::ReadUnit::begin(db_));
    std::vector<PeerDescriptorRow> rows;
    {
      auto statement = TRY(db_.prepare(std::string(kRowColumns) + " ORDER BY position;"));
      while (TRY(statement.step())) rows.push_back(row_of(statement));
    }
    TRY(snapshot.commit());
    return rows;
  };
  return internal(read());
}

RelayResult<std::optional<PeerDescriptorRow>> RelayStore::peer_descriptor(
    base::ByteView relay_key) {
  auto read = [&]() -> sqlite::Result<std::optional<PeerDescriptorRow>> {
    auto statement = TRY(db_.cached(std::string(kRowColumns) + " WHERE relay_key = ?1;"));
    TRY(statement->bind_blob(1, relay_key));
    if (!TRY(statement->step())) return std::optional<PeerDescriptorRow>();
    return std::optional<PeerDescriptorRow>(row_of(*statement));
  };
  return internal(read());
}

RelayResult<size_t> RelayStore::write_peer_descriptors(
    const PeerDescriptorWrites& writes, size_t from,
    std::optional<std::chrono::microseconds> budget) {
  if (from >= writes.size()) return size_t(0);
  auto write = [&]() -> sqlite::Result<size_t> {
    // The cache is what the harvest derives again from the chain's anchors at its next pass, so
    // its commits do not flush the log: a flush waits for every page the log's checkpoint wrote
    // into the main file since, hundreds of milliseconds while a roster of 100,000 members is
    // harvested. The log keeps its commits in order, so that a crash loses only the last of them
    // (a floor never outlives the row it guards), and the next checkpoint or durable commit on
    // the file takes them to disk.
    auto unflushed = TRY(UnflushedCommit::begin(db_));
    auto unit = TRY(detail::WriteUnit::begin(db_));
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = budget ? Clock::now() + *budget : Clock::time_point::max();
    auto meta = TRY(db_.cached("INSERT OR REPLACE INTO relay_meta(key, value) VALUES(?1, ?2);"));
    auto drop = TRY(db_.cached("DELETE FROM peer_descriptors WHERE relay_key = ?1;"));
    auto put = TRY(db_.cached(
        "INSERT INTO peer_descriptors(relay_key, seq, valid_until_height, descriptor_json)"
        " VALUES(?1, ?2, ?3, ?4);"));
    const size_t dropped_from = writes.meta.size();
    const size_t rows_from = dropped_from + writes.dropped.size();
    size_t at = from;
    do {
      if (at < dropped_from) {
        const auto& [key, value] = writes.meta[at];
        meta->reset();
        TRY(meta->bind_text(1, key));
        TRY(meta->bind_blob(2, value));
        TRY(meta->run());
      } else if (at < rows_from) {
        drop->reset();
        TRY(drop->bind_blob(1, writes.dropped[at - dropped_from]));
        TRY(drop->run());
      } else {
        // A replaced row goes before the new one is added, so that the new one takes the next
        // position and stands last.
        const auto& row = writes.rows[at - rows_from];
        drop->reset();
        TRY(drop->bind_blob(1, row.relay_key));
        TRY(drop->run());
        put->reset();
        TRY(put->bind_blob(1, row.relay_key));
        TRY(put->bind_int64(2, int64_t(row.seq)));
        TRY(put->bind_int64(3, int64_t(row.valid_until_height)));
        TRY(put->bind_text(4, row.json));
        TRY(put->run());
      }
      ++at;
    } while (at < writes.size() && (!budget || Clock::now() < until));
    TRY(unit.commit());
    return at - from;
  };
  return internal(write());
}

RelayResult<std::vector<std::pair<std::string, base::Bytes>>> RelayStore::meta_with_prefix(
    std::string_view prefix) {
  auto read = [&]() -> sqlite::Result<std::vector<std::pair<std::string, base::Bytes>>> {
    auto statement =
        TRY(db_.prepare("SELECT key, value FROM relay_meta WHERE key >= ?1 AND key < ?2"
                        " ORDER BY key;"));
    TRY(statement.bind_text(1, prefix));
    TRY(statement.bind_text(2, past_prefix(prefix)));
    std::vector<std::pair<std::string, base::Bytes>> out;
    while (TRY(statement.step()))
      out.emplace_back(statement.column_text(0), statement.column_blob(1));
    return out;
  };
  return internal(read());
}

}  // namespace messenger_relay_store
