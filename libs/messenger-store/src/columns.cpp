/*
 * Reads result columns with a strict type check. SQLite itself would convert on reading, for
 * instance text to the integer 0 or NULL to an empty value, and so hide a damaged or wrongly
 * written row. Here the stored type is compared first, and a mismatch becomes an error naming the
 * column and both types. The optional readers let NULL through as nothing and hand any other value
 * to the strict reader.
 */
#include "columns.h"

#include <sqlcipher/sqlite3.h>

#include "base/clock.h"

namespace messenger_store::column {

namespace {

std::string_view class_name(sqlite::ColumnType type) {
  switch (type) {
    case sqlite::ColumnType::Integer:
      return "an integer";
    case sqlite::ColumnType::Float:
      return "a real";
    case sqlite::ColumnType::Text:
      return "text";
    case sqlite::ColumnType::Blob:
      return "a blob";
    case sqlite::ColumnType::Null:
      return "NULL";
  }
  return "a value";
}

// The type must be asked for before the value is read, because a converting read can change what
// SQLite reports as the column's type.
sqlite::Result<void> expect(const sqlite::Statement& statement, int column,
                            sqlite::ColumnType want) {
  sqlite::ColumnType got = statement.column_type(column);
  if (got == want) return base::ok();
  return base::fail(sqlite::Error{SQLITE_MISMATCH, "column " + std::to_string(column) + " holds " +
                                                       std::string(class_name(got)) + ", not " +
                                                       std::string(class_name(want))});
}

}  // namespace

// NULL is a mismatch here too; a column that may be NULL needs the optional reader.
sqlite::Result<std::string> text(const sqlite::Statement& statement, int column) {
  TRY(expect(statement, column, sqlite::ColumnType::Text));
  return statement.column_text(column);
}

sqlite::Result<std::optional<std::string>> optional_text(const sqlite::Statement& statement,
                                                         int column) {
  if (statement.column_is_null(column)) return std::optional<std::string>();
  return std::optional<std::string>(TRY(text(statement, column)));
}

sqlite::Result<base::Bytes> blob(const sqlite::Statement& statement, int column) {
  TRY(expect(statement, column, sqlite::ColumnType::Blob));
  return statement.column_blob(column);
}

sqlite::Result<std::optional<base::Bytes>> optional_blob(const sqlite::Statement& statement,
                                                         int column) {
  if (statement.column_is_null(column)) return std::optional<base::Bytes>();
  return std::optional<base::Bytes>(TRY(blob(statement, column)));
}

sqlite::Result<base::SecretBytes> secret_blob(const sqlite::Statement& statement, int column) {
  base::Bytes bytes = TRY(blob(statement, column));
  base::SecretBytes secret(bytes);
  // Clears the intermediate buffer, so that the secret does not linger in freed memory.
  base::wipe(bytes.data(), bytes.size());
  return secret;
}

sqlite::Result<int64_t> integer(const sqlite::Statement& statement, int column) {
  TRY(expect(statement, column, sqlite::ColumnType::Integer));
  return statement.column_int64(column);
}

sqlite::Result<std::optional<int64_t>> optional_integer(const sqlite::Statement& statement,
                                                        int column) {
  if (statement.column_is_null(column)) return std::optional<int64_t>();
  return std::optional<int64_t>(TRY(integer(statement, column)));
}

}  // namespace messenger_store::column

namespace messenger_store {

// Signed, because SQLite integers are signed 64-bit values and the times are bound as such.
int64_t now_millis() { return int64_t(base::unix_millis()); }

}  // namespace messenger_store
