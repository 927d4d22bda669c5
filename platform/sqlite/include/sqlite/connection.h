// One SQLCipher database connection, closed when dropped. A connection and its statements
// belong to one thread at a time; the caller serialises access.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/secret.h"
#include "sqlite/cached_statement.h"
#include "sqlite/error.h"
#include "sqlite/statement.h"

struct sqlite3;

namespace sqlite {

struct StatementCache;

enum class Access {
  ReadOnly,
  ReadWrite,
  ReadWriteCreate,  // creates the file when it is missing
};

// Open flags beyond the access mode.
struct OpenOptions {
  Access access = Access::ReadWriteCreate;
  bool uri_names = false;  // "file:" names with query parameters are understood
  bool no_mutex = false;   // no per-connection mutex: the caller keeps it to one thread at a time
};

class Connection {
 public:
  // Opens `path` (":memory:" for a private in-memory database). Refuses to open when the
  // library underneath is not SQLCipher, so that nothing is ever written in clear text by a
  // build that linked plain SQLite by mistake.
  static Result<Connection> open(const std::string& path, Access access = Access::ReadWriteCreate);
  static Result<Connection> open(const std::string& path, const OpenOptions& options);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Keys the database with a raw 256-bit key (no key derivation). Must come before the first
  // read; a wrong key shows at the first statement that reads the file (see check_readable).
  // The key goes through sqlite3_key_v2, never through SQL text that SQLite copies.
  Result<void> set_key(const base::Secret<32>& key);
  // Reads the schema, so that a wrong or missing key fails here rather than later.
  Result<void> check_readable();
  // A statement that finds the file locked retries for up to `timeout` before failing.
  Result<void> set_busy_timeout(std::chrono::milliseconds timeout);

  // Runs a script of one or more statements, discarding any rows.
  Result<void> execute(std::string_view sql);
  // Prepares exactly one statement; trailing text other than white space is refused.
  Result<Statement> prepare(std::string_view sql);
  // As prepare, but the statement is kept for the next call with the same text (up to
  // kMaxCachedStatements of them, the least recently used dropped first) and finalised when
  // the connection closes. A text already borrowed gets a statement of its own.
  Result<CachedStatement> cached(std::string_view sql);
  static constexpr size_t kMaxCachedStatements = 64;

  // Rows changed by the last INSERT, UPDATE or DELETE.
  int64_t changes() const;
  int64_t last_insert_rowid() const;
  // The SQLCipher version text, e.g. "3.4.1".
  Result<std::string> cipher_version();

  // For calls this layer does not wrap.
  sqlite3* handle() const { return db_; }

 private:
  explicit Connection(sqlite3* db);
  Error last_error(int code) const;

  sqlite3* db_ = nullptr;
  std::unique_ptr<StatementCache> cache_;
};

}  // namespace sqlite
