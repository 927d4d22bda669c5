#include "messenger_relay_store/relay_store.h"

#include <dirent.h>
#include <signal.h>
#include <sqlcipher/sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "base/log.h"
#include "base/secret.h"
#include "blake3/blake3.h"
#include "db.h"
#include "opening_check.h"
#include "schema.h"
#include "sqlite/gathered_log.h"
#include "write_unit.h"

namespace messenger_relay_store {

using detail::internal;
using detail::store_error;

namespace {

constexpr auto kBusyTimeout = std::chrono::seconds(5);

// A store's connection is used by one thread at a time, so SQLite's own mutex is left out. The
// connection that writes is opened by its gathered-log name (sqlite::gathered_log_name), so
// that each commit reaches the log in one write rather than two per page; its readers only read.
constexpr sqlite::OpenOptions kWriter{sqlite::Access::ReadWriteCreate, true, true};
constexpr sqlite::OpenOptions kWriterOfExistingFile{sqlite::Access::ReadWrite, true, true};
constexpr sqlite::OpenOptions kReader{sqlite::Access::ReadWrite, false, true};

constexpr std::string_view kFilePragmas =
    "PRAGMA secure_delete=ON; PRAGMA auto_vacuum=INCREMENTAL; PRAGMA journal_mode=WAL;"
    " PRAGMA synchronous=FULL;";

// The size of a file; 0 when there is none.
uint64_t file_bytes(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? uint64_t(info.st_size) : 0;
}

// Owner read and write only; a failure (a file that does not exist yet) is no error.
void restrict_to_owner(const std::string& path) { (void)::chmod(path.c_str(), 0600); }

// SQLite's ":memory:" databases on this build slow down per commit as they grow, where a file
// on tmpfs does not; the in-memory store is therefore a private file, gone once closed (or, when
// its process was killed, once the next in-memory store opens in the same directory).
std::string private_file_dir() {
  const char* tmpdir = ::getenv("TMPDIR");
  if (tmpdir != nullptr && *tmpdir != '\0') return tmpdir;
  if (::access("/dev/shm", W_OK | X_OK) == 0) return "/dev/shm";
  return "/tmp";
}

void unlink_store_files(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) (void)::unlink((path + suffix).c_str());
}

// A private file is named after the process that made it, so that one left behind by a process
// that was killed can be told apart from the files of a relay that still runs.
constexpr std::string_view kPrivateFilePrefix = "tavrin-relay-";

// The process that made a private file, from a name "tavrin-relay-<pid>-XXXXXX" (or one of its
// "-wal" and "-shm" companions); nothing for any other name.
std::optional<pid_t> private_file_owner(std::string_view name) {
  if (!name.starts_with(kPrivateFilePrefix)) return std::nullopt;
  name.remove_prefix(kPrivateFilePrefix.size());
  pid_t pid = 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (error != std::errc() || pid <= 0 || end == name.data() || *end != '-') return std::nullopt;
  return pid;
}

// Removes from `dir` the private files of this user whose process no longer exists. A process
// that is still there, or that the check cannot see, keeps its files.
void sweep_abandoned_private_files(const std::string& dir) {
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = ::readdir(listing)) {
    auto owner = private_file_owner(entry->d_name);
    if (!owner || ::kill(*owner, 0) == 0 || errno != ESRCH) continue;
    std::string path = dir + "/" + entry->d_name;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
      continue;
    }
    (void)::unlink(path.c_str());
  }
  ::closedir(listing);
}

// The private files of the stores open in this process, for a program that ends without
// closing them.
std::mutex& private_files_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::set<std::string>& private_files() {
  static std::set<std::string> paths;  // guarded by private_files_mutex()
  return paths;
}

// Keys `db` as the store is keyed: BLAKE3 of the key material as a raw key; the key, or nothing
// without key material.
sqlite::Result<std::optional<base::Secret<32>>> apply_store_key(sqlite::Connection& db,
                                                                std::optional<base::ByteView> key) {
  if (!key || key->empty()) return std::optional<base::Secret<32>>();
  auto digest = blake3::hash(*key);
  std::optional<base::Secret<32>> database_key(std::in_place, digest);
  base::wipe(digest.data(), digest.size());
  TRY(db.set_key(*database_key));
  return database_key;
}

}  // namespace

void remove_private_store_files() {
  std::lock_guard lock(private_files_mutex());
  for (const auto& path : private_files()) unlink_store_files(path);
  private_files().clear();
}

struct RelayStore::PrivateFile {
  explicit PrivateFile(std::string path) : path(std::move(path)) {
    std::lock_guard lock(private_files_mutex());
    private_files().insert(this->path);
  }
  PrivateFile(const PrivateFile&) = delete;
  PrivateFile& operator=(const PrivateFile&) = delete;
  ~PrivateFile() {
    std::lock_guard lock(private_files_mutex());
    private_files().erase(path);
    unlink_store_files(path);
  }
  std::string path;
};

RelayStore::RelayStore(sqlite::Connection db, RelayStoreLimits limits, RelayMode mode,
                       bool encrypted)
    : db_(std::move(db)),
      limits_(limits_in_force(limits)),
      at_rest_encrypted_(encrypted),
      mode_(mode) {}

RelayStoreLimits limits_in_force(RelayStoreLimits limits) {
  limits.message_ttl_secs = std::min(limits.message_ttl_secs, kMaxMessageTtlSecs);
  limits.max_envelope_bytes = std::min(limits.max_envelope_bytes, kMaxEnvelopeBytesCap);
  return limits;
}

RelayStore::RelayStore(RelayStore&&) noexcept = default;
RelayStore& RelayStore::operator=(RelayStore&&) noexcept = default;
RelayStore::~RelayStore() = default;

StoreResult<RelayStore> RelayStore::open(const std::string& path, RelayStoreLimits limits,
                                         RelayMode mode, std::optional<base::ByteView> key) {
  auto db = TRY(store_error(sqlite::Connection::open(sqlite::gathered_log_name(path), kWriter)));
  restrict_to_owner(path);
  TRY(store_error(db.set_busy_timeout(kBusyTimeout)));
  bool encrypted = key.has_value() && !key->empty();
  std::optional<base::Secret<32>> database_key = TRY(store_error(apply_store_key(db, key)));
  if (!encrypted) {
    base::diag("relay-store", "WARNING: " + path +
                                  " is opened without a key; the relay's data and secret keys "
                                  "are stored unencrypted");
  }
  // Read before anything is written, so that a file from a newer build, a damaged one or another
  // program's stays untouched.
  int64_t version = TRY(detail::check_schema_version(db));
  TRY(detail::check_existing_file(db, file_bytes(path) + file_bytes(path + "-wal")));
  TRY(store_error(db.execute(kFilePragmas)));
  RelayStore store(std::move(db), limits, mode, encrypted);
  store.path_ = path;
  store.database_key_ = std::move(database_key);
  TRY(detail::apply_schema(store.db_, version));
  restrict_to_owner(path + "-wal");
  restrict_to_owner(path + "-shm");
  return store;
}

StoreResult<std::optional<int64_t>> RelayStore::newest_write_time_in(
    const std::string& path, std::optional<base::ByteView> key) {
  if (file_bytes(path) == 0) return std::optional<int64_t>();
  auto read = [&]() -> sqlite::Result<std::optional<int64_t>> {
    auto db = TRY(sqlite::Connection::open(path, sqlite::Access::ReadOnly));
    TRY(apply_store_key(db, key));
    return detail::read_newest_write_time(db);
  };
  return store_error(read());
}

StoreResult<RelayStore> RelayStore::open_in_memory(RelayStoreLimits limits, RelayMode mode) {
  std::string dir = private_file_dir();
  sweep_abandoned_private_files(dir);
  std::string path =
      dir + "/" + std::string(kPrivateFilePrefix) + std::to_string(::getpid()) + "-XXXXXX";
  int fd = ::mkstemp(path.data());
  if (fd < 0) {
    return base::fail(RelayStoreError::database(sqlite::Error{
        SQLITE_CANTOPEN, "no private store file: " + std::string(std::strerror(errno))}));
  }
  auto file = std::make_unique<PrivateFile>(path);
  ::close(fd);
  auto db = TRY(store_error(
      sqlite::Connection::open(sqlite::gathered_log_name(path), kWriterOfExistingFile)));
  TRY(store_error(db.set_busy_timeout(kBusyTimeout)));
  TRY(store_error(db.execute("PRAGMA auto_vacuum=INCREMENTAL; PRAGMA journal_mode=WAL;")));
  RelayStore store(std::move(db), limits, mode, false);
  store.private_file_ = std::move(file);
  store.path_ = path;
  TRY(detail::apply_schema(store.db_, 0));
  restrict_to_owner(path + "-wal");
  restrict_to_owner(path + "-shm");
  return store;
}

StoreResult<RelayStore> RelayStore::open_reader() const {
  auto db = TRY(store_error(sqlite::Connection::open(path_, kReader)));
  TRY(store_error(db.set_busy_timeout(kBusyTimeout)));
  std::optional<base::Secret<32>> database_key;
  if (database_key_) {
    database_key.emplace(database_key_->clone());
    TRY(store_error(db.set_key(*database_key)));
  }
  TRY(store_error(db.check_readable()));
  TRY(store_error(db.execute("PRAGMA query_only=ON;")));
  RelayStore reader(std::move(db), limits_, mode_, at_rest_encrypted_);
  reader.path_ = path_;
  reader.database_key_ = std::move(database_key);
  return reader;
}

RelayResult<void> RelayStore::begin_batch(bool without_savepoints) {
  detail::forget_failures();
  TRY(internal(db_.execute("BEGIN IMMEDIATE;")));
  batch_open_ = true;
  batch_durable_ = false;
  without_savepoints_ = without_savepoints;
  rerun_needed_ = false;
  batch_envelopes_.reset();
  batch_counters_.clear();
  return base::ok();
}

RelayResult<int64_t> RelayStore::held_envelopes() {
  if (batch_envelopes_) return *batch_envelopes_;
  auto count = TRY(internal(detail::query_int64(
      db_, "SELECT value FROM relay_accounting WHERE key = ?1;", detail::kHeldEnvelopes)));
  int64_t held = count.value_or(0);
  if (!batch_open_) return held;
  // With what the batch's jobs changed and has not written yet.
  for (const auto& [key, delta] : batch_counters_) {
    if (key == detail::kHeldEnvelopes) held += delta;
  }
  batch_envelopes_ = held;
  return held;
}

RelayResult<void> RelayStore::begin_job() {
  batch_counters_at_job_ = batch_counters_.size();
  if (without_savepoints_) {
    changes_at_job_ = sqlite3_total_changes(db_.handle());
    return base::ok();
  }
  return internal(detail::run_cached(db_, "SAVEPOINT job;"));
}

RelayResult<void> RelayStore::end_job(bool keep) {
  if (sqlite3_get_autocommit(db_.handle()) != 0) {
    // SQLite rolls a transaction back by itself on a full disk or an I/O error; the failure
    // that did it has been reported on this thread.
    detail::log_repeated("a batch's transaction was rolled back under it");
    return base::fail(detail::last_failure());
  }
  if (!keep) batch_counters_.resize(std::min(batch_counters_.size(), batch_counters_at_job_));
  if (without_savepoints_) {
    // A job dropped before it changed a row has nothing to roll back.
    if (!keep && sqlite3_total_changes(db_.handle()) != changes_at_job_) rerun_needed_ = true;
    return base::ok();
  }
  if (!keep) {
    batch_envelopes_.reset();
    TRY(internal(detail::run_cached(db_, "ROLLBACK TO job;")));
  }
  return internal(detail::run_cached(db_, "RELEASE job;"));
}

RelayResult<void> RelayStore::commit_batch() {
  if (auto written = internal(write_batch_counters()); !written) {
    abandon_batch();
    return written;
  }
  batch_open_ = false;
  without_savepoints_ = false;
  batch_envelopes_.reset();
  auto committed = internal(db_.execute("COMMIT;"));
  if (!committed) {
    abandon_batch();
    return committed;
  }
  if (std::exchange(batch_durable_, false)) force_to_disk();
  return base::ok();
}

void RelayStore::abandon_batch() {
  batch_open_ = false;
  without_savepoints_ = false;
  batch_durable_ = false;
  batch_envelopes_.reset();
  batch_counters_.clear();
  if (sqlite3_get_autocommit(db_.handle()) == 0) (void)db_.execute("ROLLBACK;");
}

void RelayStore::fail_commits_for_drill(bool fail) {
  auto veto = [](void*) -> int { return 1; };
  sqlite3_commit_hook(db_.handle(), fail ? +veto : nullptr, nullptr);
}

RelayResult<void> RelayStore::cap_pages_for_drill(uint64_t pages) {
  auto capped =
      detail::query_int64(db_, "PRAGMA max_page_count = " + std::to_string(pages) + ";");
  if (!capped) return base::fail(detail::report_failure(capped.error()));
  return base::ok();
}

void RelayStore::force_to_disk() {
  if (batch_open_) {
    batch_durable_ = true;
    return;
  }
  // The commit is already durable under FULL; the checkpoint moves it into the main file.
  std::unique_lock<std::mutex> others;
  if (checkpoint_lock_) others = std::unique_lock(*checkpoint_lock_);
  (void)detail::query_int64(db_, "PRAGMA wal_checkpoint(FULL);");
}

RelayResult<std::optional<base::Bytes>> RelayStore::get_meta(std::string_view key) {
  auto read = [&]() -> sqlite::Result<std::optional<base::Bytes>> {
    auto statement = TRY(db_.prepare("SELECT value FROM relay_meta WHERE key = ?1;"));
    TRY(statement.bind_text(1, key));
    if (!TRY(statement.step())) return std::optional<base::Bytes>();
    return std::optional<base::Bytes>(statement.column_blob(0));
  };
  return internal(read());
}

RelayResult<void> RelayStore::put_meta(std::string_view key, base::ByteView value) {
  auto write = [&]() -> sqlite::Result<void> {
    auto statement =
        TRY(db_.prepare("INSERT OR REPLACE INTO relay_meta(key, value) VALUES(?1, ?2);"));
    TRY(statement.bind_text(1, key));
    TRY(statement.bind_blob(2, value));
    return statement.run();
  };
  return internal(write());
}

void RelayStore::set_admin_token(std::optional<base::ByteView> token) {
  if (token && !token->empty()) {
    admin_token_hash_ = blake3::hash(*token);
  } else {
    admin_token_hash_.reset();
  }
}

bool RelayStore::check_admin_token(base::ByteView token) const {
  if (!admin_token_hash_) return false;
  auto presented = blake3::hash(token);
  return base::constant_time_equal(presented, *admin_token_hash_);
}

}  // namespace messenger_relay_store
