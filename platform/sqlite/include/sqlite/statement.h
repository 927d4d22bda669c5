// A prepared statement, finalised when dropped. It must not outlive its connection and is
// used by the connection's thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "sqlite/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace sqlite {

enum class ColumnType { Integer, Float, Text, Blob, Null };

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1, as in SQL ("?1"); names include their prefix (":id").
  Result<void> bind_int64(int index, int64_t value);
  Result<void> bind_double(int index, double value);
  Result<void> bind_text(int index, std::string_view value);
  Result<void> bind_blob(int index, base::ByteView value);
  Result<void> bind_null(int index);
  Result<void> bind_int64(std::string_view name, int64_t value);
  Result<void> bind_double(std::string_view name, double value);
  Result<void> bind_text(std::string_view name, std::string_view value);
  Result<void> bind_blob(std::string_view name, base::ByteView value);
  Result<void> bind_null(std::string_view name);

  // Advances: true when a row is ready to read, false when the statement is done.
  Result<bool> step();
  // Steps to the end, for statements whose rows (if any) are not wanted.
  Result<void> run();
  // Makes the statement ready to step again; bindings stay unless cleared.
  void reset();
  void clear_bindings();

  // Columns of the current row, numbered from 0, converted as SQLite converts them.
  int column_count() const;
  ColumnType column_type(int column) const;
  bool column_is_null(int column) const { return column_type(column) == ColumnType::Null; }
  int64_t column_int64(int column) const;
  double column_double(int column) const;
  std::string column_text(int column) const;
  // The text without a copy, valid until the statement steps, resets or converts the column.
  std::string_view column_text_view(int column) const;
  base::Bytes column_blob(int column) const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Result<int> parameter_index(std::string_view name) const;
  Result<void> check(int code) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace sqlite
