/*
 * Wraps a prepared statement: values are bound by index or by name, step() moves from row to row,
 * and the column readers look at the current row. The connection handle is kept beside the
 * statement because SQLite stores its error messages there. CachedStatement hands such a statement
 * out for a while and, when dropped, resets it, clears its bindings and only then marks it free
 * for the next borrower.
 */
#include "sqlite/statement.h"

#include <sqlcipher/sqlite3.h>

#include <utility>

#include "sqlite/cached_statement.h"

namespace sqlite {

// The source is left with a null statement, which sqlite3_finalize ignores, so only one object
// finalizes it.
Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held until now is finalized first; overwriting the pointer would leak it.
    sqlite3_finalize(stmt_);
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Result<void> Statement::check(int code) const {
  // The message is the one of the connection's latest call, so it is read before anything else
  // runs on it.
  if (code != SQLITE_OK) return base::fail(Error{code, sqlite3_errmsg(db_)});
  return base::ok();
}

Result<int> Statement::parameter_index(std::string_view name) const {
  // A string_view need not end in a zero byte, which the C call requires.
  std::string text(name);
  int index = sqlite3_bind_parameter_index(stmt_, text.c_str());
  // SQLite numbers parameters from 1 and returns 0 for an unknown name. The name includes its
  // prefix character, as in ":id".
  if (index == 0) return base::fail(Error{SQLITE_RANGE, "no parameter named " + text});
  return index;
}

Result<void> Statement::bind_int64(int index, int64_t value) {
  return check(sqlite3_bind_int64(stmt_, index, value));
}

Result<void> Statement::bind_double(int index, double value) {
  return check(sqlite3_bind_double(stmt_, index, value));
}

Result<void> Statement::bind_text(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes before returning, so the caller's buffer may go
  // away before step().
  return check(
      sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void> Statement::bind_blob(int index, base::ByteView value) {
  // A null pointer would bind NULL; an empty blob must stay a blob.
  static const uint8_t kEmpty = 0;
  const void* data = value.empty() ? &kEmpty : value.data();
  return check(sqlite3_bind_blob64(stmt_, index, data, value.size(), SQLITE_TRANSIENT));
}

Result<void> Statement::bind_null(int index) { return check(sqlite3_bind_null(stmt_, index)); }

Result<void> Statement::bind_int64(std::string_view name, int64_t value) {
  return bind_int64(TRY(parameter_index(name)), value);
}

Result<void> Statement::bind_double(std::string_view name, double value) {
  return bind_double(TRY(parameter_index(name)), value);
}

Result<void> Statement::bind_text(std::string_view name, std::string_view value) {
  return bind_text(TRY(parameter_index(name)), value);
}

Result<void> Statement::bind_blob(std::string_view name, base::ByteView value) {
  return bind_blob(TRY(parameter_index(name)), value);
}

Result<void> Statement::bind_null(std::string_view name) {
  return bind_null(TRY(parameter_index(name)));
}

// True means a row is ready for the column readers, false that the statement has finished.
Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return base::fail(Error{rc, sqlite3_errmsg(db_)});
}

Result<void> Statement::run() {
  // Rows are discarded; the loop runs until the statement finishes or step() fails.
  while (TRY(step())) {
  }
  return base::ok();
}

// The code returned here repeats the last step's failure, which step() has already reported.
// Bindings survive a reset.
void Statement::reset() { sqlite3_reset(stmt_); }

void Statement::clear_bindings() { sqlite3_clear_bindings(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

ColumnType Statement::column_type(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER:
      return ColumnType::Integer;
    case SQLITE_FLOAT:
      return ColumnType::Float;
    case SQLITE_TEXT:
      return ColumnType::Text;
    case SQLITE_BLOB:
      return ColumnType::Blob;
    default:
      return ColumnType::Null;
  }
}

int64_t Statement::column_int64(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::column_double(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::column_text(int column) const {
  return std::string(column_text_view(column));
}

// The view points into SQLite's memory and ends with the next step or reset, or a conversion of
// the same column; column_text() copies instead.
std::string_view Statement::column_text_view(int column) const {
  const auto* text = sqlite3_column_text(stmt_, column);
  // The size is asked for after the text, because fetching the text may convert the value and
  // change its length.
  int size = sqlite3_column_bytes(stmt_, column);
  if (text == nullptr) return {};
  return {reinterpret_cast<const char*>(text), size_t(size)};
}

base::Bytes Statement::column_blob(int column) const {
  const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, column));
  int size = sqlite3_column_bytes(stmt_, column);
  // SQLite returns null for a zero-length blob as well as for NULL, so both come back empty;
  // column_type() tells them apart.
  if (data == nullptr) return {};
  return {data, data + size};
}

CachedStatement::CachedStatement(CachedStatement&& other) noexcept
    : statement_(std::exchange(other.statement_, nullptr)),
      in_use_(std::exchange(other.in_use_, nullptr)),
      owned_(std::move(other.owned_)) {}

CachedStatement::~CachedStatement() {
  if (statement_ == nullptr) return;
  // Reset ends any read it holds open; cleared, no bound value lingers in the cache.
  statement_->reset();
  statement_->clear_bindings();
  if (in_use_ != nullptr) *in_use_ = false;
}

}  // namespace sqlite
