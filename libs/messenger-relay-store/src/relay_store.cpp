#include "messenger_relay_store/relay_store.h"

#include <sqlcipher/sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/log.h"
#include "base/secret.h"
#include "blake3/blake3.h"
#include "db.h"
#include "schema.h"

namespace messenger_relay_store {

using detail::internal;
using detail::store_error;

namespace {

constexpr auto kBusyTimeout = std::chrono::seconds(5);

constexpr std::string_view kFilePragmas =
    "PRAGMA secure_delete=ON; PRAGMA auto_vacuum=INCREMENTAL; PRAGMA journal_mode=WAL;"
    " PRAGMA synchronous=FULL;";

// Owner read and write only; a failure (a file that does not exist yet) is no error.
void restrict_to_owner(const std::string& path) { (void)::chmod(path.c_str(), 0600); }

// SQLite's ":memory:" databases on this build slow down per commit as they grow, where a file
// on tmpfs does not; the in-memory store is therefore a private file, gone once closed.
std::string private_file_dir() {
  const char* tmpdir = ::getenv("TMPDIR");
  if (tmpdir != nullptr && *tmpdir != '\0') return tmpdir;
  if (::access("/dev/shm", W_OK | X_OK) == 0) return "/dev/shm";
  return "/tmp";
}

// Opens a fresh file that mkstemp made (mode 0600) and unlinks it at once, so that only this
// connection reaches it and nothing outlives the process. The journal stays in memory: a file
// journal would be named, and a crash leaves nothing to recover.
sqlite::Result<sqlite::Connection> open_private_file() {
  std::string path = private_file_dir() + "/tavrin-relay-XXXXXX";
  int fd = ::mkstemp(path.data());
  if (fd < 0) {
    return base::fail(sqlite::Error{SQLITE_CANTOPEN,
                                    "no private store file: " + std::string(std::strerror(errno))});
  }
  auto db = sqlite::Connection::open(path, sqlite::Access::ReadWrite);
  ::unlink(path.c_str());
  ::close(fd);
  if (!db) return db;
  TRY(db->execute("PRAGMA journal_mode=MEMORY;"));
  return db;
}

RelayStoreLimits capped(RelayStoreLimits limits) {
  limits.message_ttl_secs = std::min(limits.message_ttl_secs, kMaxMessageTtlSecs);
  limits.max_envelope_bytes = std::min(limits.max_envelope_bytes, kMaxEnvelopeBytesCap);
  return limits;
}

}  // namespace

RelayStore::RelayStore(sqlite::Connection db, RelayStoreLimits limits, RelayMode mode,
                       bool encrypted)
    : db_(std::move(db)), limits_(capped(limits)), at_rest_encrypted_(encrypted), mode_(mode) {}

StoreResult<RelayStore> RelayStore::open(const std::string& path, RelayStoreLimits limits,
                                         RelayMode mode, std::optional<base::ByteView> key) {
  auto db = TRY(store_error(sqlite::Connection::open(path)));
  restrict_to_owner(path);
  TRY(store_error(db.set_busy_timeout(kBusyTimeout)));
  bool encrypted = key.has_value() && !key->empty();
  if (encrypted) {
    auto digest = blake3::hash(*key);
    base::Secret<32> database_key(digest);
    base::wipe(digest.data(), digest.size());
    TRY(store_error(db.set_key(database_key)));
  } else {
    base::diag("relay-store", "WARNING: " + path +
                                  " is opened without a key; the relay's data and secret keys "
                                  "are stored unencrypted");
  }
  // Read before anything is written, so that a file from a newer build stays untouched.
  int64_t version = TRY(detail::check_schema_version(db));
  TRY(store_error(db.execute(kFilePragmas)));
  RelayStore store(std::move(db), limits, mode, encrypted);
  TRY(detail::apply_schema(store.db_, version));
  restrict_to_owner(path + "-wal");
  restrict_to_owner(path + "-shm");
  return store;
}

StoreResult<RelayStore> RelayStore::open_in_memory(RelayStoreLimits limits, RelayMode mode) {
  auto db = TRY(store_error(open_private_file()));
  TRY(store_error(db.execute("PRAGMA auto_vacuum=INCREMENTAL;")));
  RelayStore store(std::move(db), limits, mode, false);
  TRY(detail::apply_schema(store.db_, 0));
  return store;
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
