/*
 * Opens a SQLCipher database, keys it, and runs or prepares SQL on it, turning SQLite result codes
 * into Error values. Opening ends with a query for the cipher version, so a connection is handed
 * out only when the library answers as SQLCipher. A key has to be set before anything reads the
 * file, and check_readable then shows whether it fits. Prepared statements are either given to the
 * caller or kept in a per-connection cache that lends them out by pointer. That cache is emptied
 * before the handle is closed, in the destructor and in move assignment alike.
 */
#include "sqlite/connection.h"

#include <sqlcipher/sqlite3.h>

#include <list>
#include <utility>

#include "library_setup.h"

// SQLCipher's keying call. Weak, so that the same sources still link against plain SQLite,
// where `open` refuses every database before a key could be set.
extern "C" int sqlite3_key_v2(sqlite3* db, const char* schema, const void* key, int size)
    __attribute__((weak));

namespace sqlite {

// Borrowers hold pointers to an entry's statement and flag, so entries must not change address
// while lent out. A std::list guarantees that when others are added, erased or reordered; a vector
// would not.
struct StatementCache {
  struct Entry {
    std::string sql;
    Statement statement;
    bool in_use = false;
  };
  std::list<Entry> entries;  // most recently borrowed first
};

namespace {

int open_flags(Access access) {
  switch (access) {
    case Access::ReadOnly:
      return SQLITE_OPEN_READONLY;
    case Access::ReadWrite:
      return SQLITE_OPEN_READWRITE;
    case Access::ReadWriteCreate:
      return SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  }
  // Reached only by a value outside the enum, which then gets the least access.
  return SQLITE_OPEN_READONLY;
}

// Semicolons count as space, so "SELECT 1;;" is still one statement. Comments do not; prepare
// deals with those.
bool only_space(std::string_view text) {
  return text.find_first_not_of(" \t\r\n;") == std::string_view::npos;
}

}  // namespace

Result<Connection> Connection::open(const std::string& path, Access access) {
  return open(path, OpenOptions{.access = access});
}

Result<Connection> Connection::open(const std::string& path, const OpenOptions& options) {
  int flags = open_flags(options.access);
  if (options.uri_names) flags |= SQLITE_OPEN_URI;
  if (options.no_mutex) flags |= SQLITE_OPEN_NOMUTEX;
  // Comes before sqlite3_open_v2 because that call initialises the library, after which SQLite
  // refuses most global configuration.
  detail::configure_library_once();
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and must be closed. The
    // text is copied into the error first, as closing frees it; without a handle the generic text
    // for the code is used.
    Error error{rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)};
    sqlite3_close_v2(db);
    return base::fail(std::move(error));
  }
  // From here the Connection owns the handle, so the early return below closes it.
  Connection connection(db);
  auto version = connection.cipher_version();
  if (!version) return base::fail(std::move(version).error());
  return connection;
}

Connection::Connection(sqlite3* db) : db_(db) {}

// The moved-from connection keeps a null handle, which sqlite3_close_v2 ignores. Borrowed
// statements stay valid, since neither the handle nor the cache entries change address.
Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // Finalises the cached statements first; sqlite3_close_v2 would otherwise keep the old
    // database open until the last of them was gone.
    cache_.reset();
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Connection::~Connection() {
  // Members are destroyed after this body, so without the reset the cached statements would
  // outlive the close.
  cache_.reset();
  sqlite3_close_v2(db_);
}

Error Connection::last_error(int code) const { return {code, sqlite3_errmsg(db_)}; }

Result<void> Connection::set_key(const base::Secret<32>& key) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // The weak symbol is null when the linked library does not define it, and calling it would
  // crash.
  if (sqlite3_key_v2 == nullptr) return base::fail(Error{SQLITE_MISUSE, "no SQLCipher keying"});
  // SQLCipher's raw-key form x'<64 hex digits>': the bytes are the key, no derivation.
  char text[3 + 64];
  size_t size = 0;
  text[size++] = 'x';
  text[size++] = '\'';
  // High half first: the byte 0xa5 becomes "a5". With x and two quotes the text fills all 67
  // bytes; there is no terminating zero, so the length is passed along.
  for (uint8_t byte : key.view()) {
    text[size++] = kDigits[byte >> 4];
    text[size++] = kDigits[byte & 0x0f];
  }
  text[size++] = '\'';
  int rc = sqlite3_key_v2(db_, "main", text, int(size));
  // Ahead of the result check, so that the key text is cleared from the stack on failure too.
  base::wipe(text, sizeof text);
  if (rc != SQLITE_OK) return base::fail(Error{rc, "setting the database key failed"});
  return base::ok();
}

Result<void> Connection::check_readable() {
  auto statement = TRY(prepare("SELECT count(*) FROM sqlite_master;"));
  // Counting the schema rows forces a read of the file, which is where a wrong key shows. The
  // count itself is not needed.
  TRY(statement.step());
  return base::ok();
}

Result<void> Connection::set_busy_timeout(std::chrono::milliseconds timeout) {
  auto ms = timeout.count();
  // SQLite takes an int: -5 ms becomes 0, which means no waiting, and 3000000000 ms becomes
  // 2147483647.
  int clamped = ms < 0 ? 0 : ms > INT32_MAX ? INT32_MAX : int(ms);
  int rc = sqlite3_busy_timeout(db_, clamped);
  if (rc != SQLITE_OK) return base::fail(last_error(rc));
  return base::ok();
}

Result<void> Connection::execute(std::string_view sql) {
  // sqlite3_exec needs a terminating zero, which a string_view does not promise.
  std::string script(sql);
  char* message = nullptr;
  int rc = sqlite3_exec(db_, script.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    Error error{rc, message ? message : sqlite3_errmsg(db_)};
    sqlite3_free(message);
    return base::fail(std::move(error));
  }
  return base::ok();
}

Result<Statement> Connection::prepare(std::string_view sql) {
  if (sql.size() > size_t(INT32_MAX)) return base::fail(Error{SQLITE_TOOBIG, "statement too long"});
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), int(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) return base::fail(last_error(rc));
  // SQLite reports success with no statement when the text is empty or only a comment.
  if (stmt == nullptr) return base::fail(Error{SQLITE_MISUSE, "no statement to prepare"});
  // Owned before the tail is examined, so a refusal below finalises it.
  Statement statement(db_, stmt);
  // Whatever follows must be white space or comments: a second statement would silently
  // never run.
  std::string_view rest = sql.substr(size_t(tail - sql.data()));
  // For "SELECT 1; -- note" the rest is " -- note". Preparing it succeeds without a statement and
  // moves the tail to the end, which ends the loop. A second statement, or text that does not
  // compile, is refused.
  while (!only_space(rest)) {
    sqlite3_stmt* extra = nullptr;
    rc = sqlite3_prepare_v2(db_, rest.data(), int(rest.size()), &extra, &tail);
    if (extra != nullptr || rc != SQLITE_OK) {
      sqlite3_finalize(extra);
      return base::fail(Error{SQLITE_MISUSE, "more than one statement to prepare"});
    }
    rest = rest.substr(size_t(tail - rest.data()));
  }
  return statement;
}

Result<CachedStatement> Connection::cached(std::string_view sql) {
  if (!cache_) cache_ = std::make_unique<StatementCache>();
  auto& entries = cache_->entries;
  bool borrowed = false;
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->sql != sql) continue;
    if (it->in_use) {
      borrowed = true;
      break;
    }
    // Moves the entry to the front without copying it, so the iterator and the addresses handed
    // out stay valid.
    entries.splice(entries.begin(), entries, it);
    it->in_use = true;
    return CachedStatement(&it->statement, &it->in_use);
  }
  // Prepared before any eviction, so SQL that fails to compile leaves the cache as it was.
  auto statement = TRY(prepare(sql));
  if (!borrowed && entries.size() >= kMaxCachedStatements) {
    // Walks from the least recently borrowed end and drops the first entry not lent out. If all 64
    // are lent out nothing is erased, and the caller gets a statement of its own below.
    for (auto it = entries.end(); it != entries.begin();) {
      if (!(--it)->in_use) {
        entries.erase(it);
        break;
      }
    }
  }
  // A text already lent out is not added again, which keeps one entry per text.
  if (borrowed || entries.size() >= kMaxCachedStatements) {
    return CachedStatement(std::make_unique<Statement>(std::move(statement)));
  }
  entries.push_front(StatementCache::Entry{std::string(sql), std::move(statement)});
  // The flag is set, and both pointers are taken, only once the entry sits at its final address in
  // the list.
  entries.front().in_use = true;
  return CachedStatement(&entries.front().statement, &entries.front().in_use);
}

int64_t Connection::changes() const { return sqlite3_changes(db_); }

int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

Result<std::string> Connection::cipher_version() {
  auto statement = TRY(prepare("PRAGMA cipher_version;"));
  bool row = TRY(statement.step());
  std::string version = row ? statement.column_text(0) : std::string();
  if (version.empty()) {
    return base::fail(
        Error{SQLITE_MISUSE, "the SQLite library is not SQLCipher; refusing to open"});
  }
  return version;
}

}  // namespace sqlite
