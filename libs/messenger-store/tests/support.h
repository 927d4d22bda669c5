// Helpers of the profile store tests: temporary directories, keys, raw keyed connections
// for building and inspecting files, and small queries.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "base/result.h"
#include "base/secret.h"
#include "base/testing/temp_dir.h"
#include "messenger_store/encrypted_db.h"
#include "sqlite/connection.h"

namespace store_test {

using base::testing::TempDir;

inline base::Secret<32> key_of(uint8_t fill) {
  std::array<uint8_t, 32> raw;
  raw.fill(fill);
  return base::Secret<32>(raw);
}

inline constexpr uint8_t kKeyFill = 0x5a;

// The store under test, on `path` with the test key.
inline messenger_store::EncryptedDb open_store(const std::filesystem::path& path) {
  auto db = messenger_store::EncryptedDb::open(path, key_of(kKeyFill));
  if (!db) ADD_FAILURE() << messenger_store::debug(db.error());
  return MUST(std::move(db));
}

// A keyed connection that bypasses the store, for fixtures and inspection.
inline sqlite::Connection raw_open(const std::filesystem::path& path, uint8_t key_fill = kKeyFill) {
  auto connection = MUST(sqlite::Connection::open(path.string()));
  MUST(connection.set_key(key_of(key_fill)));
  return connection;
}

// The single integer that `sql` answers.
inline int64_t scalar(sqlite::Connection& connection, const std::string& sql) {
  auto statement = MUST(connection.prepare(sql));
  if (!MUST(statement.step())) return -1;
  return statement.column_int64(0);
}
inline int64_t scalar(messenger_store::EncryptedDb& db, const std::string& sql) {
  return scalar(db.connection(), sql);
}

inline int64_t user_version(sqlite::Connection& connection) {
  return scalar(connection, "PRAGMA user_version");
}

// Every "type name" of the schema, e.g. "table security_state".
inline std::set<std::string> schema_objects(sqlite::Connection& connection) {
  std::set<std::string> out;
  auto statement = MUST(
      connection.prepare("SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'"));
  while (MUST(statement.step())) {
    out.insert(statement.column_text(0) + " " + statement.column_text(1));
  }
  return out;
}

// Each row of a one-column query as text, in the query's order.
inline std::vector<std::string> texts(sqlite::Connection& connection, const std::string& sql) {
  std::vector<std::string> out;
  auto statement = MUST(connection.prepare(sql));
  while (MUST(statement.step())) out.push_back(statement.column_text(0));
  return out;
}
inline std::vector<std::string> texts(messenger_store::EncryptedDb& db, const std::string& sql) {
  return texts(db.connection(), sql);
}

inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace store_test
