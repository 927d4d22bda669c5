#include "messenger_store/encrypted_db.h"

#include <sqlcipher/sqlite3.h>

#include <chrono>
#include <string>
#include <utility>

#include "schema.h"

namespace messenger_store {

namespace {

constexpr auto kBusyTimeout = std::chrono::seconds(5);
// Pages held decrypted: a page read again from the cache costs no decryption and no check of its
// authentication, which is most of what a pass over thousands of chats and contacts costs when
// their pages no longer fit SQLite's default 2 MiB.
constexpr std::string_view kPageCache = "PRAGMA cache_size=-16384";  // KiB

sqlite::Result<int> read_user_version(sqlite::Connection& connection) {
  auto statement = TRY(connection.prepare("PRAGMA user_version"));
  if (!TRY(statement.step())) return 0;
  return int(statement.column_int64(0));
}

using Predicate = std::function<bool()>;

// A predicate that throws must not unwind through SQLite's frames: treat it as "cancel".
bool cancelled(void* predicate) noexcept {
  try {
    return (*static_cast<Predicate*>(predicate))();
  } catch (...) {
    return true;
  }
}

int authorize(void* predicate, int action, const char*, const char*, const char*,
              const char*) noexcept {
  bool writes = action == SQLITE_INSERT || action == SQLITE_UPDATE || action == SQLITE_DELETE;
  return writes && cancelled(predicate) ? SQLITE_DENY : SQLITE_OK;
}

int on_commit(void* predicate) noexcept { return cancelled(predicate) ? 1 : 0; }

}  // namespace

Result<EncryptedDb> EncryptedDb::open(const std::filesystem::path& path,
                                      const base::Secret<32>& key) {
  return open_with(path, key, sqlite::Access::ReadWriteCreate);
}

Result<EncryptedDb> EncryptedDb::open_existing(const std::filesystem::path& path,
                                               const base::Secret<32>& key) {
  std::error_code ec;
  if (std::filesystem::file_size(path, ec) == 0 || ec) return base::fail(StoreError::Kind::Missing);
  return open_with(path, key, sqlite::Access::ReadWrite);
}

Result<EncryptedDb> EncryptedDb::open_with(const std::filesystem::path& path,
                                           const base::Secret<32>& key, sqlite::Access access) {
  const std::string& name = path.native();
  if (name.find('\0') != std::string::npos) {
    return base::fail(StoreError(sqlite::Error{SQLITE_CANTOPEN, "path holds a NUL byte"}));
  }
  auto connection = TRY(sqlite::Connection::open(
      name, sqlite::OpenOptions{.access = access, .uri_names = true, .no_mutex = true}));
  TRY(connection.set_busy_timeout(kBusyTimeout));
  TRY(connection.set_key(key));
  // The first read after keying is where a wrong key, or a file that is no SQLCipher
  // database at all, shows: its first page does not authenticate. A first page that does, in a
  // file whose other pages are damaged or missing (cut short), is the right key on a damaged
  // file, which a password typed again would not mend. A read the disk or another program's
  // lock refused is neither.
  auto version = read_user_version(connection);
  if (!version) return base::fail(first_read_failure(version.error()));
  // Refused before the journal mode is set, which would rewrite a newer file's header.
  if (*version > kSchemaVersion) return base::fail(StoreError::Kind::UnsupportedSchemaVersion);
  TRY(connection.execute(
      "PRAGMA secure_delete=ON; PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"));
  TRY(connection.execute(kPageCache));
  TRY(schema::migrate(connection, *version));
  return EncryptedDb(path, std::move(connection));
}

EncryptedDb& EncryptedDb::operator=(EncryptedDb&& other) noexcept {
  if (this != &other) {
    // Close the old connection before its callbacks lose their predicate.
    connection_ = std::move(other.connection_);
    cancel_ = std::move(other.cancel_);
    path_ = std::move(other.path_);
  }
  return *this;
}

std::optional<std::filesystem::path> EncryptedDb::profile_dir() const {
  if (path_.empty() || path_.relative_path().empty()) return std::nullopt;
  return path_.parent_path();
}

Result<TxScope> EncryptedDb::immediate_tx() {
  if (sqlite3_get_autocommit(connection_.handle()) == 0) {
    return base::fail(StoreError::Kind::NestedTransaction);
  }
  return TxScope(TRY(sqlite::Transaction::begin(connection_, sqlite::TransactionKind::Immediate)));
}

Result<void> EncryptedDb::cancel_operations_when(std::function<bool()> predicate) {
  auto installed = std::make_unique<Predicate>(std::move(predicate));
  sqlite3* db = connection_.handle();
  int rc = sqlite3_set_authorizer(db, authorize, installed.get());
  if (rc != SQLITE_OK) return base::fail(StoreError(sqlite::Error{rc, sqlite3_errmsg(db)}));
  sqlite3_commit_hook(db, on_commit, installed.get());
  cancel_ = std::move(installed);
  return base::ok();
}

}  // namespace messenger_store
