// Shared pieces of the relay store tests: a temporary directory, limits, and a second
// connection that looks into a store's file directly.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "base/secret.h"
#include "base/testing/temp_dir.h"
#include "blake3/blake3.h"
#include "messenger_relay_store/relay_store.h"
#include "sqlite/connection.h"

namespace relay_store_test {

using base::testing::TempDir;

inline messenger_relay_store::RelayStoreLimits test_limits() {
  messenger_relay_store::RelayStoreLimits limits;
  limits.message_ttl_secs = 604800;
  limits.rate_limit_window_secs = 3600;
  return limits;
}

inline base::ByteView key_text(std::string_view text) { return base::as_bytes(text); }

inline messenger_relay_store::RelayStore open_file(
    const std::string& path, std::optional<std::string_view> key,
    messenger_relay_store::RelayStoreLimits limits = test_limits()) {
  std::optional<base::ByteView> material;
  if (key) material = key_text(*key);
  return MUST(messenger_relay_store::RelayStore::open(
      path, limits, messenger_relay_store::RelayMode::Public, material));
}

// A plain connection to the file, keyed as the store keys it: BLAKE3 of the key material.
inline sqlite::Connection inspect(const std::string& path, std::optional<std::string_view> key) {
  auto db = MUST(sqlite::Connection::open(path));
  if (key && !key->empty()) MUST(db.set_key(base::Secret<32>(blake3::hash(key_text(*key)))));
  return db;
}

inline int64_t scalar(sqlite::Connection& db, std::string_view sql) {
  auto statement = MUST(db.prepare(sql));
  if (!MUST(statement.step())) return -999999;
  return statement.column_int64(0);
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace relay_store_test
