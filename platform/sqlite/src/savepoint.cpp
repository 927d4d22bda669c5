/*
 * Opens a named savepoint on a connection and undoes its work on destruction unless release() has
 * succeeded. The connection pointer doubles as the state: null means released or moved from, and
 * then the destructor runs no SQL and release() reports misuse.
 */
#include "sqlite/savepoint.h"

#include <sqlcipher/sqlite3.h>

#include <utility>

namespace sqlite {

namespace {

// Doubles each quote inside the name, so a"b becomes "a""b" and stays a single identifier.
std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

Result<Savepoint> Savepoint::begin(Connection& connection, std::string_view name) {
  std::string quoted = quote_identifier(name);
  TRY(connection.execute("SAVEPOINT " + quoted + ";"));
  return Savepoint(connection, std::move(quoted));
}

Savepoint::Savepoint(Savepoint&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)), quoted_(std::move(other.quoted_)) {}

Savepoint::~Savepoint() {
  // A failed statement may already have rolled the whole transaction back.
  if (connection_ != nullptr && sqlite3_get_autocommit(connection_->handle()) == 0) {
    (void)connection_->execute("ROLLBACK TO " + quoted_ + "; RELEASE " + quoted_ + ";");
  }
}

Result<void> Savepoint::release() {
  if (connection_ == nullptr) return base::fail(Error{SQLITE_MISUSE, "savepoint is finished"});
  TRY(connection_->execute("RELEASE " + quoted_ + ";"));
  // Cleared only after RELEASE succeeded; if it failed, the destructor still rolls back.
  connection_ = nullptr;
  return base::ok();
}

}  // namespace sqlite
